#!/usr/bin/env bash
# Runs a command and fails when it left anything in the host's system folders:
# tests must write only under their own temporary folders.
#   scripts/host-untouched.sh CMD...   CMD's status, or 3 when a folder changed
#   scripts/host-untouched.sh --self-test
# The agent's own folders are compared entry by entry (name, size, time); the
# shared system folders by the names directly in them, since other programs
# on the host write inside their own entries there. QV_WATCHED_DEEP and
# QV_WATCHED_TOP (space-separated) replace the two lists.
set -euo pipefail

DEEP=${QV_WATCHED_DEEP:-/var/log/quorvel /var/log/qv_upgrader /usr/local/quorvel /usr/local/qv_upgrader /etc/quorvel}
TOP=${QV_WATCHED_TOP:-/var/log /etc /usr/local /opt}

listing() {
  local d
  for d in $DEEP; do
    [[ -e $d ]] && find "$d" -printf '%p %s %T@\n'
  done
  for d in $TOP; do
    [[ -d $d ]] && find "$d" -mindepth 1 -maxdepth 1 -printf '%p\n'
  done
  return 0
}

watch() {
  local before after rc=0
  before=$(listing | LC_ALL=C sort)
  "$@" || rc=$?
  after=$(listing | LC_ALL=C sort)
  if [[ $before != "$after" ]]; then
    echo "== host folders changed by: $*" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    ((rc == 0)) && rc=3
  fi
  return $rc
}

self_test() {
  local tmp rc=0
  tmp=$(mktemp -d)
  mkdir -p "$tmp/deep" "$tmp/top/kept"
  DEEP="$tmp/deep" TOP="$tmp/top"
  watch true || { echo "self-test: an untouched run failed" >&2; rc=1; }
  watch touch "$tmp/top/kept/inside" || { echo "self-test: a write inside a shared entry failed" >&2; rc=1; }
  if watch touch "$tmp/deep/error.log" 2>/dev/null; then
    echo "self-test: a new file in an agent folder passed" >&2
    rc=1
  fi
  if watch mkdir "$tmp/top/new" 2>/dev/null; then
    echo "self-test: a new entry in a system folder passed" >&2
    rc=1
  fi
  if watch false 2>/dev/null; then
    echo "self-test: a failing command passed" >&2
    rc=1
  fi
  rm -rf "$tmp"
  ((rc == 0)) && echo "host-untouched self-test: ok"
  return $rc
}

if [[ ${1:-} == --self-test ]]; then
  self_test
else
  watch "$@"
fi
