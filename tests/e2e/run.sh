#!/usr/bin/env bash
# The installer end to end, each case in a private mount, pid and network
# namespace: overlays on /usr, /etc and /var and an empty /run keep the host
# untouched, and with no systemd as process 1 the services run on System V
# through the host's own `service` tool. A loopback distribution server
# serves archives made by scripts/dist.sh.
#
#   tests/e2e/run.sh INSTALLER AGENT [CASE...]     (as root)
#
# QV_E2E_UPGRADER names the upgrader program to publish (default: a stand-in
# that only stays up); the self-upgrade cases need the real one.
# QV_E2E_LITE names the lite agent to publish (the agent built with the lite
# tag, target quorvel_lite); the lite upgrade case needs it.
# Cases: the functions case_* of cases.sh; all of them without arguments.
# Prints one "ok"/"FAIL" line per case as it ends and exits non-zero when
# one fails. QV_E2E_JOBS: cases at once (default: the cores).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[[ $# -ge 2 ]] || { echo "usage: run.sh INSTALLER AGENT [CASE...]" >&2; exit 2; }
installer=$(realpath "$1") agent=$(realpath "$2")
shift 2
if [[ $(id -u) != 0 ]] || ! command -v unshare >/dev/null || ! command -v service >/dev/null; then
  echo "e2e: skipped (needs root, unshare and service)"
  exit 0
fi

work=$(mktemp -d /tmp/qv-e2e.XXXXXX)
trap '[[ -n ${QV_E2E_KEEP:-} ]] || rm -rf "$work"' EXIT
mkdir -p "$work/ipdb-src"
echo "city,country" >"$work/ipdb-src/iploc.csv"
upgrader=$here/stand-ins/qv_upgrader
if [[ -n ${QV_E2E_UPGRADER:-} ]]; then
  UPGRADER=$(realpath "$QV_E2E_UPGRADER") upgrader=$UPGRADER
  export UPGRADER
fi
lite_args=()
if [[ -n ${QV_E2E_LITE:-} ]]; then
  LITE_AGENT=$(realpath "$QV_E2E_LITE") lite_args=(--lite "$LITE_AGENT")
  export LITE_AGENT
fi
"$root/scripts/dist.sh" "$work/dist" --agent "$agent" --upgrader "$upgrader" "${lite_args[@]}" \
  --ipdb "iploc=$work/ipdb-src" >/dev/null

# shellcheck source=tests/e2e/cases.sh
cases=$(bash -c ". '$here/cases.sh'; declare -F" | sed -n 's/^declare -f case_//p')
[[ $# -gt 0 ]] && cases="$*"
# Cases share nothing but the read-only distribution, so they run at once,
# QV_E2E_JOBS at a time (the cores by default); each prints when it ends.
jobs=${QV_E2E_JOBS:-$(nproc)}
run_case() {
  local c=$1 dir=$work/$1
  mkdir -p "$dir"
  if unshare --mount --pid --net --fork --mount-proc --propagation private \
    bash "$here/inner.sh" "$c" "$dir" "$installer" "$work/dist" >"$dir/out" 2>&1; then
    echo "ok   $c"
  else
    { echo "FAIL $c"; sed 's/^/     | /' "$dir/out" | tail -60; } >"$dir/failed"
    cat "$dir/failed"
  fi
}
running=0
for c in $cases; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_case "$c" &
  running=$((running + 1))
done
wait
failed=0
for c in $cases; do
  [[ ! -e $work/$c/failed ]] || failed=1
done
exit $failed
