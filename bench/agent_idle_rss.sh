#!/usr/bin/env bash
# Idle memory of the agent: started with the default configuration (no
# gateway, no inputs) and no traffic, its resident set after SECONDS (60 by
# default). The goal is under 20 MB.
#
#   bench/agent_idle_rss.sh AGENT [SECONDS]
set -euo pipefail
agent=$(realpath "$1") wait_s=${2:-60}
work=$(mktemp -d /tmp/qv-rss.XXXXXX)
mkdir -p "$work/conf.d"
cat >"$work/conf.d/quorvel.conf" <<CONF
[http_api]
  listen = "127.0.0.1:18672"
[logging]
  log = "$work/log"
  error_log = "$work/error.log"
  access_log = "$work/access.log"
CONF
"$agent" --install-dir "$work" 2>"$work/stderr" &
pid=$!
trap 'kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
sleep "$wait_s"
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
awk -v k="$rss_kb" -v s="$wait_s" 'BEGIN {printf "idle RSS after %ds: %.1f MB\n", s, k / 1024}'
