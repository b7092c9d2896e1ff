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
	"fmt"
	"log"
	"os"
	"time"

	"github.com/vjeantet/grok"
	"qvpeers/cputime"
	"qvpeers/peerargs"
)

const pattern = "%{COMBINEDAPACHELOG}"

func readLines(path string) []string {
	f, err := os.Open(path)
	if err != nil {
		log.Fatalf("%v", err)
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
		log.Fatalf("%s: %v", path, err)
	}
	if len(lines) == 0 {
		log.Fatalf("%s: no lines", path)
	}
	return lines
}

func main() {
	path, seconds := peerargs.Parse("grok_peer")
	lines := readLines(path)
	g, err := grok.NewWithConfig(&grok.Config{NamedCapturesOnly: true})
	if err != nil {
		log.Fatalf("%v", err)
	}
	if _, err := g.Parse(pattern, lines[0]); err != nil {
		log.Fatalf("compile %s: %v", pattern, err)
	}

	var rounds, matched int
	wallStart, cpuStart := time.Now(), cputime.Seconds()
	for rounds == 0 || time.Since(wallStart).Seconds() < seconds {
		for _, line := range lines {
			values, err := g.Parse(pattern, line)
			if err != nil {
				log.Fatalf("parse: %v", err)
			}
			if len(values) > 0 {
				matched++
			}
		}
		rounds++
	}
	cpu := cputime.Seconds() - cpuStart
	if matched == 0 {
		log.Fatalf("no line matched %s", pattern)
	}
	tried := rounds * len(lines)
	fmt.Printf("%.0f lines/s\n", float64(tried)/cpu)
	fmt.Printf("%d of %d lines matched, %d rounds, %.2f s CPU, %.2f s wall\n", matched, tried,
		rounds, cpu, time.Since(wallStart).Seconds())
}
