#!/usr/bin/env bash
# Write throughput of the running agent against Debian's influxdb 1.6 on the
# same bodies and machine: wrk POSTs one 1 000-line line-protocol body over
# 8 keep-alive connections for DURATION seconds to the agent's
# /v1/write/metric (its gateway a loopback stand-in that answers 200) and
# then to influxd's /write. Only 2xx answers count (bench/wrk_2xx.lua): any
# other status, or a socket error, ends the script with exit 1 and the counts
# printed. The agent's request rate limit is off, as influxd has none. The two
# take turns ROUNDS times; prints each round, the medians of points per second
# and CPU time per point of both, their ratios and the load average.
#
#   bench/agent_write_e2e.sh AGENT [DURATION] [ROUNDS]
set -euo pipefail
agent=$(realpath "$1") duration=${2:-10} rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v wrk >/dev/null || ! command -v influxd >/dev/null; then
  echo "needs wrk and influxd (scripts/deps.sh)" >&2
  exit 1
fi
source "$(dirname "$0")/bench_lib.sh" /tmp/qv-bench.XXXXXX
ports_free 18670 18671 18686 18689

now=$(date +%s%N)
python3 - "$now" >"$work/body.lp" <<'PY'
import sys
now = int(sys.argv[1])
for i in range(1000):
    print(f"cpu,host=h{i % 50},region=r{i % 7},core={i} usage_user={i * 0.37:.2f},"
          f"usage_system={i * 0.11:.2f},count={i}i {now + i}")
PY

# The agent's gateway: reads each body and answers 200.
python3 "$(dirname "$0")/null_gateway.py" 18671 >"$work/gw.log" 2>&1 &
pids+=($!)

mkdir -p "$work/agent/conf.d"
cat >"$work/agent/conf.d/quorvel.conf" <<CONF
[halvern]
  urls = ["http://127.0.0.1:18671?token=tkn_0123456789abcdef0123456789abcdef"]
[http_api]
  listen = "127.0.0.1:18670"
  request_rate_limit = 0.0
[logging]
  log = "$work/agent/log"
  error_log = "$work/agent/error.log"
  access_log = ""
  level = "warn"
CONF
"$agent" --install-dir "$work/agent" 2>"$work/agent/stderr" &
agent_pid=$!
pids+=("$agent_pid")

cat >"$work/influxdb.conf" <<CONF
reporting-disabled = true
bind-address = "127.0.0.1:18689"
[meta]
  dir = "$work/influx/meta"
[data]
  dir = "$work/influx/data"
  wal-dir = "$work/influx/wal"
  query-log-enabled = false
[http]
  bind-address = "127.0.0.1:18686"
  log-enabled = false
[monitor]
  store-enabled = false
CONF
influxd -config "$work/influxdb.conf" >"$work/influx.log" 2>&1 &
influx_pid=$!
pids+=("$influx_pid")

for _ in $(seq 100); do
  curl -fs http://127.0.0.1:18670/v1/ping >/dev/null 2>&1 &&
    curl -fs http://127.0.0.1:18686/ping >/dev/null 2>&1 && break
  sleep 0.1
done
curl -fs -XPOST http://127.0.0.1:18686/query --data-urlencode "q=CREATE DATABASE bench" >/dev/null

lines=$(wc -l <"$work/body.lp")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rate() {  # URL -> points per second, from 2xx answers only
  local out=$work/wrk.out
  QV_WRK_BODY=$work/body.lp wrk -t4 -c8 -d"${duration}s" -s "$here/wrk_2xx.lua" "$1" >"$out" || {
    cat "$out" >&2
    echo "agent_write_e2e.sh: $1: not every request succeeded" >&2
    exit 1
  }
  awk -v n="$lines" '/^2xx\/sec:/ {printf "%.0f\n", $2 * n; found = 1} END {exit !found}' "$out" || {
    cat "$out" >&2
    echo "agent_write_e2e.sh: $1: wrk printed no 2xx rate" >&2
    exit 1
  }
}
# CPU time per point moves less than points/s when other work shares the machine.
per_point() { awk -v t="$1" -v r="$2" -v d="$duration" -v hz="$ticks_per_s" \
  'BEGIN {printf "%.0f", t / hz * 1e9 / (r * d)}'; }
measure() {  # PID URL -> "points/s ns-a-point"
  local t0 rate
  t0=$(cpu_ticks "$1")
  rate=$(rate "$2") || exit 1  # a command substitution does not inherit set -e
  echo "$rate $(per_point $(($(cpu_ticks "$1") - t0)) "$rate")"
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# Each side's rate moves by several per cent from run to run: the sides take
# turns, and the ratios are those of the medians.
agent_runs=() influx_runs=()
for round in $(seq "$rounds"); do
  # Assigned first, so that a failing run ends the script.
  m=$(measure "$agent_pid" http://127.0.0.1:18670/v1/write/metric)
  read -r a an <<<"$m"
  m=$(measure "$influx_pid" "http://127.0.0.1:18686/write?db=bench")
  read -r b bn <<<"$m"
  echo "round $round: agent $a points/s, $an ns CPU a point; influxdb $b points/s, $bn ns CPU a point"
  agent_runs+=("$a $an") influx_runs+=("$b $bn")
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
agent_rate=$(printf '%s\n' "${agent_runs[@]}" | cut -d' ' -f1 | median)
agent_ns=$(printf '%s\n' "${agent_runs[@]}" | cut -d' ' -f2 | median)
influx_rate=$(printf '%s\n' "${influx_runs[@]}" | cut -d' ' -f1 | median)
influx_ns=$(printf '%s\n' "${influx_runs[@]}" | cut -d' ' -f2 | median)
echo "agent  /v1/write/metric: $agent_rate points/s, $agent_ns ns CPU a point (median of $rounds)"
echo "influxdb 1.6 /write:     $influx_rate points/s, $influx_ns ns CPU a point (median of $rounds)"
awk -v a="$agent_rate" -v b="$influx_rate" -v an="$agent_ns" -v bn="$influx_ns" \
  'BEGIN {printf "ratio agent/influxdb: %.2f in points/s, %.2f in points per CPU-second\n", a / b, bn / an}'
echo "load average (1, 5, 15 min): $load_before before, $load_after after; $(nproc) cores"
