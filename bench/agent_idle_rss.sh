#!/usr/bin/env bash
# Idle cost of the agent: started with a fresh install's main configuration
# (bench/fresh_install.conf: the default inputs, a gateway) against a
# stand-in gateway on loopback and no other traffic, its resident set and
# thread count after SECONDS (60 by default). The goals: RSS under 20 MB,
# at most cores + 16 threads.
#
#   bench/agent_idle_rss.sh AGENT [SECONDS]
#
# The configuration's paths move into a temporary folder, its ports to
# loopback ones of this run, and the resource limit (a cgroup under
# /sys/fs/cgroup) is switched off.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
agent=$(realpath "$1") wait_s=${2:-60}
api_port=18672 pprof_port=18673 gw_port=18674
source "$here/bench_lib.sh" /tmp/qv-rss.XXXXXX
ports_free "$api_port" "$pprof_port" "$gw_port"
mkdir -p "$work/conf.d"
sed -e "s|/var/log/quorvel|$work/log|g" -e "s|/usr/local/quorvel|$work|g" \
    -e "s|localhost:9529|127.0.0.1:$api_port|" -e "s|localhost:6060|127.0.0.1:$pprof_port|" \
    -e "s|127.0.0.1:9600|127.0.0.1:$gw_port|" \
    -e '/^\[resource_limit\]/,/^\[/ s/^  enable = true/  enable = false/' \
    "$here/fresh_install.conf" >"$work/conf.d/quorvel.conf"
python3 "$here/../tests/e2e/stand-ins/gateway.py" "$gw_port" "$work/gateway.rec" &
pids+=($!)
"$agent" --install-dir "$work" 2>"$work/stderr" &
pid=$!
pids+=("$pid")
sleep "$wait_s"
kill -0 "$pid" 2>/dev/null || { echo "the agent ended early:" >&2; cat "$work/stderr" >&2; exit 1; }
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
awk -v k="$rss_kb" -v s="$wait_s" -v t="$threads" -v c="$(nproc)" -v cpu="$(cpu_ticks "$pid")" \
    -v hz="$ticks_per_s" \
  'BEGIN {printf "idle after %ds: RSS %.1f MB, %d threads (%d cores), %.2f s of CPU\n",
          s, k / 1024, t, c, cpu / hz}'
