// Package peerargs reads the command line the file-reading peers share:
// "NAME [-seconds S] FILE". It also sets the log prefix to the peer's name.
package peerargs

import (
	"flag"
	"fmt"
	"log"
	"os"
)

// Parse returns FILE and S (5 by default); a wrong command line exits with 2.
func Parse(name string) (string, float64) {
	log.SetFlags(0)
	log.SetPrefix(name + ": ")
	seconds := flag.Float64("seconds", 5, "how long to repeat the file")
	flag.Parse()
	if flag.NArg() != 1 || *seconds <= 0 {
		fmt.Fprintf(os.Stderr, "usage: %s [-seconds S] FILE\n", name)
		os.Exit(2)
	}
	return flag.Arg(0), *seconds
}
