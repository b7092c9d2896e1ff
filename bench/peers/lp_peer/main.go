// Command lp_peer parses a line-protocol file with InfluxData's Go parser and
// decodes every field of every point, over and over for the given time, then
// prints MB/s (10^6 bytes) and points/s, both per second of the process's CPU
// time, so that a loaded machine counts only the time the program ran.
//
//	lp_peer [-seconds S] FILE
package main

import (
	"fmt"
	"log"
	"os"
	"time"

	"github.com/influxdata/influxdb1-client/models"
	"qvpeers/cputime"
	"qvpeers/peerargs"
)

func main() {
	path, seconds := peerargs.Parse("lp_peer")
	body, err := os.ReadFile(path)
	if err != nil {
		log.Fatalf("%v", err)
	}
	models.EnableUintSupport()

	var rounds, points int
	wallStart, cpuStart := time.Now(), cputime.Seconds()
	for rounds == 0 || time.Since(wallStart).Seconds() < seconds {
		pts, err := models.ParsePointsWithPrecision(body, time.Now(), "n")
		if err != nil {
			log.Fatalf("parse: %v", err)
		}
		for _, p := range pts {
			if fields, err := p.Fields(); err != nil || len(fields) == 0 {
				log.Fatalf("fields of %q: %v", p.Key(), err)
			}
		}
		rounds++
		points += len(pts)
	}
	cpu := cputime.Seconds() - cpuStart
	fmt.Printf("%.1f MB/s\n", float64(len(body)*rounds)/cpu/1e6)
	fmt.Printf("%.0f points/s\n", float64(points)/cpu)
	fmt.Printf("%d rounds, %.2f s CPU, %.2f s wall\n", rounds, cpu, time.Since(wallStart).Seconds())
}
