# Sourced by the agent benchmarks: a work folder ($work, made from the
# template in $1) that goes at exit with every process listed in $pids, and
# the CPU ticks of a process.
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
