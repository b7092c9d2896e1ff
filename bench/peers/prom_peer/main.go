// Command prom_peer parses a Prometheus text exposition whole into metric
// families with the Go client libraries' expfmt.TextParser, over and over for
// the given time, then prints MB/s (10^6 bytes) per second of the process's
// CPU time, so that a loaded machine counts only the time the program ran.
//
//	prom_peer [-seconds S] FILE
package main

import (
	"bytes"
	"fmt"
	"log"
	"os"
	"time"

	"github.com/prometheus/common/expfmt"
	"qvpeers/cputime"
	"qvpeers/peerargs"
)

func main() {
	path, seconds := peerargs.Parse("prom_peer")
	body, err := os.ReadFile(path)
	if err != nil {
		log.Fatalf("%v", err)
	}

	var rounds, families, metrics int
	wallStart, cpuStart := time.Now(), cputime.Seconds()
	for rounds == 0 || time.Since(wallStart).Seconds() < seconds {
		var parser expfmt.TextParser
		fams, err := parser.TextToMetricFamilies(bytes.NewReader(body))
		if err != nil {
			log.Fatalf("parse: %v", err)
		}
		families, metrics = len(fams), 0
		for _, f := range fams {
			metrics += len(f.GetMetric())
		}
		rounds++
	}
	cpu := cputime.Seconds() - cpuStart
	fmt.Printf("%.1f MB/s\n", float64(len(body)*rounds)/cpu/1e6)
	fmt.Printf("%d families, %d metrics\n", families, metrics)
	fmt.Printf("%d rounds, %.2f s CPU, %.2f s wall\n", rounds, cpu, time.Since(wallStart).Seconds())
}
