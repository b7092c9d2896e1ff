// Package cputime reads the CPU time the process has used, so that the peers
// rate their work per CPU-second as Google Benchmark does.
package cputime

import (
	"log"
	"syscall"
	"time"
)

// Seconds is the user and system time of the whole process (all threads,
// the garbage collector's included).
func Seconds() float64 {
	var ru syscall.Rusage
	if err := syscall.Getrusage(syscall.RUSAGE_SELF, &ru); err != nil {
		log.Fatalf("getrusage: %v", err)
	}
	return time.Duration(ru.Utime.Nano() + ru.Stime.Nano()).Seconds()
}
