#!/usr/bin/env bash
# Many prom inputs against the running agent: a loopback server serves 1 000
# expositions of about 200 series each (/metrics/<i>); the agent scrapes N of
# them every 10 s, once as N [[inputs.prom]] of one target each and once as
# the URLs of one input, for N in 10, 100 and 1 000. After WARMUP seconds
# (the random start delays and the first rounds) it measures WINDOW seconds:
# scrapes per interval (the server's count; every target every interval
# gives N), the fewest scrapes of one target, the agent's threads and RSS at
# the end and its CPU over the window (% of one core). The goals for 1 000
# inputs: every target every interval, at most 2 x cores + 32 threads, under
# 150 MB RSS and CPU within 1.5x of the one-input form. Prints one row per
# case and the load average.
#
#   bench/agent_prom_inputs.sh AGENT [WINDOW] [WARMUP] [COUNTS...]
set -euo pipefail
agent=$(realpath "$1") window=${2:-60} warmup=${3:-15}
counts=(10 100 1000)
if [ $# -gt 3 ]; then counts=("${@:4}"); fi
source "$(dirname "$0")/bench_lib.sh" /tmp/qv-prom-bench.XXXXXX
ports_free 18690 18691 18692

# The targets: GET /metrics/<i> counts a scrape of target i; GET /stats?n=N
# prints "total fewest" of targets 0..N-1 since the last GET /reset.
python3 - 18691 >"$work/targets.log" 2>&1 <<'PY' &
import http.server, socketserver, sys, threading
body = []
for t in range(1000):
    lines = []
    for f in range(20):
        lines.append(f"# HELP bench_family_{f} A benchmark family.\n# TYPE bench_family_{f} gauge\n")
        for s in range(10):
            lines.append(f'bench_family_{f}{{target="{t}",series="{s}",zone="z{s % 3}"}} {t * 0.5 + f + s}\n')
    body.append("".join(lines).encode())
counts = [0] * 1000
lock = threading.Lock()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out at once, no delayed-ACK stall
    def reply(self, data, ctype="text/plain; version=0.0.4"):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path.startswith("/metrics/"):
            t = int(path[len("/metrics/"):])
            with lock:
                counts[t] += 1
            return self.reply(body[t])
        if path == "/reset":
            with lock:
                counts[:] = [0] * 1000
            return self.reply(b"ok\n")
        if path == "/stats":
            n = int(query.partition("=")[2])
            with lock:
                seen = counts[:n]
            return self.reply(f"{sum(seen)} {min(seen)}\n".encode())
        self.send_error(404)
    def log_message(self, *a): pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 1024
S(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
pids+=($!)

# The agent's gateway: reads each body and answers 200.
python3 "$(dirname "$0")/null_gateway.py" 18692 >"$work/gw.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -fs http://127.0.0.1:18691/reset >/dev/null 2>&1 && break
  sleep 0.1
done

prom_conf() {  # MODE N -> the inputs' configuration
  local mode=$1 n=$2 i
  if [ "$mode" = inputs ]; then
    for ((i = 0; i < n; i++)); do
      printf '[[inputs.prom]]\n  urls = ["http://127.0.0.1:18691/metrics/%d"]\n  interval = "10s"\n' "$i"
    done
  else
    printf '[[inputs.prom]]\n  interval = "10s"\n  urls = [\n'
    for ((i = 0; i < n; i++)); do printf '    "http://127.0.0.1:18691/metrics/%d",\n' "$i"; done
    printf '  ]\n'
  fi
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
printf '%-7s %5s %15s %8s %8s %8s %7s\n' form N scrapes/interval fewest threads rss_MB cpu_%
for n in "${counts[@]}"; do
  for mode in inputs urls; do
    home=$work/agent-$mode-$n
    mkdir -p "$home/conf.d"
    cat >"$home/conf.d/quorvel.conf" <<CONF
[halvern]
  urls = ["http://127.0.0.1:18692?token=tkn_0123456789abcdef0123456789abcdef"]
[http_api]
  listen = "127.0.0.1:18690"
[logging]
  log = "$home/log"
  error_log = "$home/error.log"
  access_log = ""
  level = "warn"
CONF
    prom_conf "$mode" "$n" >"$home/conf.d/prom.conf"
    "$agent" --install-dir "$home" 2>"$home/stderr" &
    agent_pid=$!
    pids+=("$agent_pid")
    sleep "$warmup"
    curl -fs http://127.0.0.1:18691/reset >/dev/null
    t0=$(cpu_ticks "$agent_pid")
    sleep "$window"
    t1=$(cpu_ticks "$agent_pid")
    read -r total fewest < <(curl -fs "http://127.0.0.1:18691/stats?n=$n")
    threads=$(awk '/^Threads/ {print $2}' "/proc/$agent_pid/status")
    rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$agent_pid/status")
    kill "$agent_pid"
    wait "$agent_pid" 2>/dev/null || true
    awk -v form="$mode" -v n="$n" -v total="$total" -v fewest="$fewest" -v w="$window" \
      -v th="$threads" -v rss="$rss_kb" -v dt=$((t1 - t0)) -v hz="$ticks_per_s" 'BEGIN {
        printf "%-7s %5d %15.1f %8d %8d %8.1f %7.1f\n", form, n, total / (w / 10), fewest, th,
          rss / 1024, dt / hz / w * 100 }'
  done
done
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
