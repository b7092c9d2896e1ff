#!/usr/bin/env bash
# Process 1 of one case's namespace (see run.sh): builds the private host,
# starts the distribution server and runs the case. Everything started here
# ends with this process; the overlays vanish with the namespace.
set -euo pipefail
case_name=$1 T=$2 INSTALLER=$3 DIST=$4
here=$(cd "$(dirname "$0")" && pwd)

ip link set lo up
for d in usr etc var; do
  mkdir -p "$T/$d.up" "$T/$d.wk"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$T/$d.up,workdir=$T/$d.wk" "/$d"
done
mount -t tmpfs tmpfs /run

PORT=8765
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$DIST" >"$T/dist.log" 2>&1 &
for _ in $(seq 50); do
  curl -fs "http://127.0.0.1:$PORT/" >/dev/null 2>&1 && break
  sleep 0.1
done
BASE=http://127.0.0.1:$PORT/quorvel
export T INSTALLER BASE PORT here
mkdir -p "$T/cwd"
cd "$T/cwd"
# shellcheck source=tests/e2e/cases.sh
. "$here/cases.sh"
set +e
"case_$case_name"
status=$?
set -e
exit $status
