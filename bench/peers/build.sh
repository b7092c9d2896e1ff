#!/usr/bin/env bash
# Builds the Go peers the hot-path comparison runs against (bench/peers/
# compare.sh): lp_peer (InfluxData's Go line-protocol parser), grok_peer (a Go
# grok library), prom_peer (the Prometheus Go libraries' text parser, expfmt)
# and ping_server (a minimal net/http server), from Debian's Go
# packages only, offline, into OUT (build-peers/ by default). The packages are
# installed when missing. Nothing in the project's build needs these.
#
#   bench/peers/build.sh [OUT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "${1:-build-peers}" && cd "${1:-build-peers}" && pwd)

# golang-github-influxdata-line-protocol-dev holds only an encoder; the
# parser is the models package of the InfluxDB 1.x client.
packages=(golang-go golang-github-influxdata-influxdb1-client-dev golang-github-vjeantet-grok-dev
  golang-github-prometheus-common-dev)
# shellcheck source=scripts/apt_missing.sh
source "$here/../../scripts/apt_missing.sh"
apt_install_missing "${packages[@]}"

# GOPATH mode over Debian's source tree plus this folder as "qvpeers": no
# modules, no network.
gopath=$(mktemp -d /tmp/qv-gopath.XXXXXX)
trap 'rm -rf "$gopath"' EXIT
mkdir -p "$gopath/src"
ln -s "$here" "$gopath/src/qvpeers"
export GOPATH=$gopath:/usr/share/gocode GO111MODULE=off GOPROXY=off GOFLAGS='' GOTOOLCHAIN=local
export GOCACHE=${GOCACHE:-$out/.gocache}
for prog in lp_peer grok_peer prom_peer ping_server; do
  taskset -c 2-7 go build -p 4 -trimpath -o "$out/$prog" "qvpeers/$prog"
  echo "$out/$prog"
done
