#!/usr/bin/env bash
# Fails unless every program in <build-dir>/apps is a static executable.
set -euo pipefail
build=${1:?usage: check-static.sh <build-dir>}
status=0
for prog in "$build"/apps/*/quorvel* "$build"/apps/*/qv_upgrader; do
  [[ -x $prog ]] || continue
  if ldd "$prog" >/dev/null 2>&1; then
    echo "not static: $prog"; status=1
  else
    echo "static: $prog"
  fi
done
exit $status
