// Command grok_peer matches every line of an access-log file with
// %{COMBINEDAPACHELOG} through a Go grok library, the whole file at least
// once and again until the given time has passed, and prints lines/s per
// second of the process's CPU time and how many lines matched. It fails when
// none matched.
//
//	grok_peer [-seconds S] FILE
package main

import (
	"bufio"
	"flag"
	"fmt"
	"os"
	"syscall"
	"time"

	"github.com/vjeantet/grok"
)

const pattern = "%{COMBINEDAPACHELOG}"

func cpuSeconds() float64 {
	var ru syscall.Rusage
	if err := syscall.Getrusage(syscall.RUSAGE_SELF, &ru); err != nil {
		fail("getrusage: %v", err)
	}
	return time.Duration(ru.Utime.Nano() + ru.Stime.Nano()).Seconds()
}

func fail(format string, args ...any) {
	fmt.Fprintf(os.Stderr, "grok_peer: "+format+"\n", args...)
	os.Exit(1)
}

func readLines(path string) []string {
	f, err := os.Open(path)
	if err != nil {
		fail("%v", err)
	}
	defer f.Close()
	var lines []string
	sc := bufio.NewScanner(f)
	sc.Buffer(make([]byte, 1<<16), 1<<20)
	for sc.Scan() {
		if sc.Text() != "" {
			lines = append(lines, sc.Text())
		}
	}
	if err := sc.Err(); err != nil {
		fail("%s: %v", path, err)
	}
	if len(lines) == 0 {
		fail("%s: no lines", path)
	}
	return lines
}

func main() {
	seconds := flag.Float64("seconds", 5, "how long to repeat the file")
	flag.Parse()
	if flag.NArg() != 1 || *seconds <= 0 {
		fmt.Fprintln(os.Stderr, "usage: grok_peer [-seconds S] FILE")
		os.Exit(2)
	}
	lines := readLines(flag.Arg(0))
	g, err := grok.NewWithConfig(&grok.Config{NamedCapturesOnly: true})
	if err != nil {
		fail("%v", err)
	}
	if _, err := g.Parse(pattern, lines[0]); err != nil {
		fail("compile %s: %v", pattern, err)
	}

	var rounds, matched int
	wallStart, cpuStart := time.Now(), cpuSeconds()
	for rounds == 0 || time.Since(wallStart).Seconds() < *seconds {
		for _, line := range lines {
			values, err := g.Parse(pattern, line)
			if err != nil {
				fail("parse: %v", err)
			}
			if len(values) > 0 {
				matched++
			}
		}
		rounds++
	}
	cpu := cpuSeconds() - cpuStart
	if matched == 0 {
		fail("no line matched %s", pattern)
	}
	tried := rounds * len(lines)
	fmt.Printf("%.0f lines/s\n", float64(tried)/cpu)
	fmt.Printf("%d of %d lines matched, %d rounds, %.2f s CPU, %.2f s wall\n", matched, tried,
		rounds, cpu, time.Since(wallStart).Seconds())
}
