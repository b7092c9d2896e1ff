// Command ping_server is a minimal net/http server answering GET /v1/ping as
// the agent does: a JSON body {"content":{"version","uptime","host","commit"}}
// with the uptime as a Go duration text, built per request, and the same
// headers. It listens on 127.0.0.1 only.
//
//	ping_server -port N [-version V] [-host H] [-commit C]
package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"net/http"
	"os"
	"time"
)

type ping struct {
	Version string `json:"version"`
	Uptime  string `json:"uptime"`
	Host    string `json:"host"`
	Commit  string `json:"commit"`
}

type reply struct {
	Content ping `json:"content"`
}

func main() {
	port := flag.Int("port", 0, "loopback port to listen on")
	version := flag.String("version", "1.92.0", "version the reply carries")
	host := flag.String("host", "not-set", "host name the reply carries")
	commit := flag.String("commit", "", "commit the reply carries")
	flag.Parse()
	if *port <= 0 || *port > 65535 {
		fmt.Fprintln(os.Stderr, "usage: ping_server -port N [-version V] [-host H] [-commit C]")
		os.Exit(2)
	}
	start := time.Now()
	http.HandleFunc("/v1/ping", func(w http.ResponseWriter, r *http.Request) {
		if r.Method != http.MethodGet {
			http.Error(w, "method not allowed", http.StatusMethodNotAllowed)
			return
		}
		body, err := json.Marshal(reply{ping{*version, time.Since(start).String(), *host, *commit}})
		if err != nil {
			http.Error(w, err.Error(), http.StatusInternalServerError)
			return
		}
		w.Header().Set("Content-Type", "application/json")
		w.Header().Set("X-Content-Type-Options", "nosniff")
		w.Header().Set("X-Quorvel", *version+"/"+*host)
		w.Write(body)
	})
	addr := fmt.Sprintf("127.0.0.1:%d", *port)
	if err := http.ListenAndServe(addr, nil); err != nil {
		fmt.Fprintf(os.Stderr, "ping_server: %v\n", err)
		os.Exit(1)
	}
}
