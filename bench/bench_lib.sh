# Sourced by the agent benchmarks: a work folder ($work, made from the
# template in $1) that goes at exit with every process listed in $pids, the
# CPU ticks of a process, and a check that the loopback ports a benchmark
# uses are free (a program already listening there would be measured
# instead).
# shellcheck shell=bash
work=$(mktemp -d "$1")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user + system
ticks_per_s=$(getconf CLK_TCK)

ports_free() {
  local p
  for p in "$@"; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$(basename "$0"): port $p on 127.0.0.1 is taken by another program" >&2
      exit 1
    fi
  done
}
