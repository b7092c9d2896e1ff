#!/usr/bin/env bash
# Our hot paths against independent Go peers, in one run on the same inputs:
#  - line protocol parse + field decode of the corpus's 100 000 lines (7
#    fields): lineproto_bench BM_ParseAndDecodeFields against lp_peer;
#  - grok %{COMBINEDAPACHELOG} on the corpus's 100 000 access-log lines, the
#    compiled pattern alone: script_run_bench BM_GrokCombinedLogCorpus against
#    grok_peer;
#  - GET /v1/ping: the agent (rate limit and access log off) against
#    ping_server, each alone on the same two cores (GOMAXPROCS=2 for Go), wrk
#    -t4 -c64 on other cores; 2xx answers/s (any other answer or a socket
#    error fails the run, bench/wrk_2xx.lua) and, from the server's CPU
#    seconds in /proc/PID/stat, 2xx answers per CPU-second (per core);
#  - Prometheus text parsed whole into families, the corpus's exposition of
#    200 000 series: prom_parse_bench BM_ParseWholeCorpus against prom_peer
#    (expfmt.TextParser);
#  - line-protocol encoding and JSON body decoding (1 000 points a body) of
#    the corpus's points: encode_bench, ours alone against fixed goals.
# The single-core cases run pinned to one core. CPU-bound figures are per
# second of CPU time on both sides (Google Benchmark's default; the peers
# measure their own), so load from others moves both alike but does not
# vanish: the load average is printed with the table.
#
#   bench/peers/compare.sh
#
# Settings (environment): QV_BUILD_DIR, a Release build with -DQV_BENCH=ON
# (build-bench/ by default; made when missing); QV_PEERS_DIR, where
# bench/peers/build.sh puts the peers (build-peers/); QV_SECONDS, the time of
# each single-core case (5); QV_PING_SECONDS, of each wrk run (10); QV_REPEAT,
# how many times each case runs, ours and the peer in turn, the best figure
# of each side kept (3).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
build=${QV_BUILD_DIR:-build-bench} peers=${QV_PEERS_DIR:-build-peers}
seconds=${QV_SECONDS:-5} ping_seconds=${QV_PING_SECONDS:-10} repeat=${QV_REPEAT:-3}
one_core=7 server_cores=6,7 client_cores=2-5 build_cores=2-7
port_ours=18675 port_peer=18676

die() {
  echo "compare.sh: $*" >&2
  exit 1
}
for tool in cmake ninja python3 taskset wrk curl; do
  command -v "$tool" >/dev/null || die "needs $tool (scripts/deps.sh)"
done
for port in $port_ours $port_peer; do
  if curl -s -o /dev/null "http://127.0.0.1:$port/"; then die "port $port is already in use"; fi
done

work=$(mktemp -d /tmp/qv-compare.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs a command, or dies showing the end of its log.
logged() {  # LOG CMD...
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -20 "$log" >&2; die "failed: $*"; }
}

echo "== corpus, builds" >&2
logged "$work/corpus.log" python3 bench/gen_corpus.py --out "$work/corpus"
export QV_BENCH_CORPUS=$work/corpus
if [[ -f $build/CMakeCache.txt ]] &&
  ! grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Release$' "$build/CMakeCache.txt"; then
  die "$build is not a Release build; set QV_BUILD_DIR to another directory"
fi
logged "$work/cmake.log" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON
logged "$work/build.log" taskset -c $build_cores cmake --build "$build" -j4 \
  --target lineproto_bench script_run_bench prom_parse_bench encode_bench quorvel
logged "$work/peers.log" bash bench/peers/build.sh "$peers"
agent=$build/apps/quorvel/quorvel

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# One Google Benchmark case on one core; prints its counter COUNTER.
bench() {  # PROGRAM FILTER COUNTER
  local out
  out=$work/$(basename "$1").json
  taskset -c $one_core "$1" --benchmark_filter="$2" --benchmark_min_time="$seconds" \
    --benchmark_format=json >"$out" 2>"$work/bench.err" || {
    cat "$work/bench.err" >&2
    die "$1 failed"
  }
  python3 - "$out" <<'PY' || die "$1: no result for $2"
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
if len(runs) != 1:
    sys.exit("expected one case, got %d" % len(runs))
if runs[0].get("error_occurred"):
    sys.exit(runs[0]["name"] + ": " + runs[0].get("error_message", ""))
PY
  counter "$out" "$3"
}

# A counter of the one case in a Google Benchmark JSON file.
counter() {  # FILE NAME
  python3 -c 'import json, sys; print("%.1f" % json.load(open(sys.argv[1]))["benchmarks"][0][sys.argv[2]])' \
    "$1" "$2" || die "$1 has no $2"
}

# A peer on one core; prints the figure before UNIT in its output.
peer() {  # UNIT PROGRAM ARGS...
  local unit=$1 out=$work/peer.out
  shift
  taskset -c $one_core "$@" >"$out" || die "$1 failed"
  awk -v u="$unit" '$2 == u {print $1; found = 1} END {exit !found}' "$out" ||
    die "$1 printed no $unit"
}

# The larger of two figures.
best() { awk -v a="$1" -v b="${2:-0}" 'BEGIN {print (a + 0 > b + 0) ? a : b}'; }

# Others' load only ever slows a run down: the best of QV_REPEAT runs counts.
echo "== line protocol" >&2
lp_ours=0 lp_ours_pps=0 lp_peer=0 lp_peer_pps=0
for _ in $(seq "$repeat"); do
  bps=$(bench "$build/bench/lineproto_bench" '^BM_ParseAndDecodeFields/corpus:1$' bytes_per_second)
  pps=$(counter "$work/lineproto_bench.json" points/s)
  lp_ours=$(best "$(awk -v b="$bps" 'BEGIN {printf "%.1f", b / 1e6}')" "$lp_ours")
  lp_ours_pps=$(best "$pps" "$lp_ours_pps")
  mbs=$(peer MB/s "$peers/lp_peer" -seconds "$seconds" "$work/corpus/lineproto.txt")
  lp_peer=$(best "$mbs" "$lp_peer")
  lp_peer_pps=$(best "$(awk '$2 == "points/s" {print $1}' "$work/peer.out")" "$lp_peer_pps")
done

echo "== grok" >&2
grok_ours=0 grok_peer=0
for _ in $(seq "$repeat"); do
  lps=$(bench "$build/bench/script_run_bench" '^BM_GrokCombinedLogCorpus$' items_per_second)
  grok_ours=$(best "$lps" "$grok_ours")
  lps=$(peer lines/s "$peers/grok_peer" -seconds "$seconds" "$work/corpus/access.log")
  grok_peer=$(best "$lps" "$grok_peer")
  grok_matched=$(awk '/lines matched/ {print $1 " of " $3}' "$work/peer.out")
done

echo "== prometheus text" >&2
prom_ours=0 prom_peer=0
for _ in $(seq "$repeat"); do
  bps=$(bench "$build/bench/prom_parse_bench" '^BM_ParseWholeCorpus$' bytes_per_second)
  prom_ours=$(best "$(awk -v b="$bps" 'BEGIN {printf "%.1f", b / 1e6}')" "$prom_ours")
  mbs=$(peer MB/s "$peers/prom_peer" -seconds "$seconds" "$work/corpus/prometheus.txt")
  prom_peer=$(best "$mbs" "$prom_peer")
done

# Ours alone, against the goals the peers' figures set for them.
echo "== encoders" >&2
enc_lp=0 json_dec=0
for _ in $(seq "$repeat"); do
  bps=$(bench "$build/bench/encode_bench" '^BM_Encode/line_protocol_corpus$' bytes_per_second)
  enc_lp=$(best "$(awk -v b="$bps" 'BEGIN {printf "%.1f", b / 1048576}')" "$enc_lp")
  bps=$(bench "$build/bench/encode_bench" '^BM_Decode/json_1000_corpus$' bytes_per_second)
  json_dec=$(best "$(awk -v b="$bps" 'BEGIN {printf "%.1f", b / 1048576}')" "$json_dec")
done

# Waits until PORT answers /v1/ping while PID lives.
wait_ping() {  # PORT PID NAME
  for _ in $(seq 100); do
    curl -fs -o /dev/null "http://127.0.0.1:$1/v1/ping" && return 0
    kill -0 "$2" 2>/dev/null || die "$3 exited before answering on port $1"
    sleep 0.1
  done
  die "$3 did not answer on port $1 within 10 s"
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# wrk against PORT served by PID; sets rps and cpu (server CPU seconds).
measure() {  # PORT PID
  local before after out=$work/wrk.out
  before=$(cpu_ticks "$2")
  taskset -c $client_cores wrk -t4 -c64 -d"${ping_seconds}s" -s bench/wrk_2xx.lua \
    "http://127.0.0.1:$1/v1/ping" >"$out" || {
    cat "$out" >&2
    die "wrk saw a request fail on port $1"
  }
  after=$(cpu_ticks "$2")
  rps=$(awk '/^2xx\/sec:/ {print $2}' "$out")
  [[ -n $rps ]] || die "wrk printed no 2xx rate"
  cpu=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}')
}

# Ends a server this script started: TERM, then KILL after 5 s.
stop() {  # PID
  kill "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local left=()
  for p in "${pids[@]}"; do [[ $p == "$1" ]] || left+=("$p"); done
  pids=("${left[@]}")
}

# The body without its uptime, and the headers that describe it.
shape() {  # PORT
  curl -fsi "http://127.0.0.1:$1/v1/ping" | tr -d '\r' |
    sed -E -e 's/"uptime":"[^"]*"/"uptime":""/' |
    grep -iE '^(content-type|x-content-type-options|x-quorvel):|^\{' | tr '[:upper:]' '[:lower:]' | sort
}

echo "== /v1/ping" >&2
mkdir -p "$work/agent/conf.d"
cat >"$work/agent/conf.d/quorvel.conf" <<CONF
[http_api]
  listen = "127.0.0.1:$port_ours"
  request_rate_limit = 0.0
[logging]
  log = "$work/agent/log"
  error_log = "$work/agent/error.log"
  access_log = ""
  level = "warn"
CONF
taskset -c $server_cores "$agent" --install-dir "$work/agent" >"$work/agent/stdout" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")
wait_ping $port_ours "$ours_pid" "the agent"
read -r version host commit < <(curl -fs "http://127.0.0.1:$port_ours/v1/ping" | python3 -c '
import json, sys
c = json.load(sys.stdin)["content"]
print(c["version"], c["host"], c["commit"])')
[[ -n $commit ]] || die "the agent's /v1/ping reply lacks version, host or commit"

GOMAXPROCS=2 taskset -c $server_cores "$peers/ping_server" -port $port_peer \
  -version "$version" -host "$host" -commit "$commit" >"$work/ping_server.out" 2>&1 &
peer_pid=$!
pids+=("$peer_pid")
wait_ping $port_peer "$peer_pid" "ping_server"
ours_shape=$(shape $port_ours) peer_shape=$(shape $port_peer)
[[ $peer_shape == "$ours_shape" ]] ||
  die "ping_server's reply differs from the agent's:"$'\n'"$peer_shape"$'\n'"vs"$'\n'"$ours_shape"

# The run with the most requests/s of each side, with its CPU seconds.
ping_ours=0 ping_ours_cpu=0 ping_peer=0 ping_peer_cpu=0
for _ in $(seq "$repeat"); do
  measure $port_ours "$ours_pid"
  if [[ $(best "$rps" "$ping_ours") == "$rps" ]]; then ping_ours=$rps ping_ours_cpu=$cpu; fi
  measure $port_peer "$peer_pid"
  if [[ $(best "$rps" "$ping_peer") == "$rps" ]]; then ping_peer=$rps ping_peer_cpu=$cpu; fi
done
stop "$ours_pid"
stop "$peer_pid"

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

row() {  # PATH OURS PEER [RATIO]
  awk -v p="$1" -v a="$2" -v b="$3" -v r="${4:-}" 'BEGIN {
    if (r == "") r = (b > 0) ? sprintf("%.2f×", a / b) : "—"
    printf "| %s | %s | %s | %s |\n", p, a, b, r
  }'
}
per_cpu() {  # RATE CPU_SECONDS
  awk -v r="$1" -v c="$2" -v s="$ping_seconds" 'BEGIN {printf "%.0f", (c > 0) ? r * s / c : 0}'
}
cores() { awk -v c="$1" -v s="$ping_seconds" 'BEGIN {printf "%.2f", c / s}'; }

echo
echo "Load average (1, 5, 15 min): $load_before before, $load_after after; $(nproc) cores."
echo "Best of $repeat runs each. Single-core cases on core $one_core; servers on cores $server_cores, wrk on $client_cores."
echo "Grok: both on the corpus; the peer matched $grok_matched lines."
echo
echo "| path | ours | peer | ratio |"
echo "|---|---|---|---|"
row "line protocol parse + field decode, MB/s" "$lp_ours" "$lp_peer"
row "line protocol parse + field decode, points/s" "$(printf %.0f "$lp_ours_pps")" "$lp_peer_pps"
row "grok %{COMBINEDAPACHELOG}, lines/s" "$(printf %.0f "$grok_ours")" "$grok_peer"
row "Prometheus text parsed whole into families, MB/s" "$prom_ours" "$prom_peer"
row "/v1/ping requests/s" "$(printf %.0f "$ping_ours")" "$(printf %.0f "$ping_peer")"
row "/v1/ping requests per CPU-second" "$(per_cpu "$ping_ours" "$ping_ours_cpu")" \
  "$(per_cpu "$ping_peer" "$ping_peer_cpu")"
row "/v1/ping server cores used" "$(cores "$ping_ours_cpu")" "$(cores "$ping_peer_cpu")" "—"
row "line-protocol encoding of the corpus's points, MiB/s" "$enc_lp" "—" "goal 300"
row "JSON body decoding, 1 000 corpus points a body, MiB/s" "$json_dec" "—" "goal 100"
