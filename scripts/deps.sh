#!/usr/bin/env bash
# Installs the Debian packages this tree builds and tests with. Idempotent and
# quiet: the package lists are refreshed once, and only missing packages are
# installed. This is the one list of packages; add new ones here.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config git
  libabsl-dev libboost1.74-dev libssl-dev
  libprotobuf-dev protobuf-compiler libprotoc-dev
  libre2-dev nlohmann-json3-dev libtomlplusplus-dev
  zlib1g-dev libzstd-dev libbrotli-dev libsnappy-dev libxxhash-dev
  libpugixml-dev libsqlite3-dev uap-core
  libgtest-dev libgmock-dev libbenchmark-dev
  bison shellcheck systemd python3 util-linux iproute2 traceroute tzdata zstd brotli
  curl openssl ca-certificates
  wrk influxdb
  clang libclang-rt-14-dev prometheus prometheus-node-exporter
  nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm's ws module: the stand-in control application of the end-to-end suite
# (tests/e2e/stand-ins/zcx.js), kept in tests/e2e/node_modules.
e2e_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e"
if command -v npm >/dev/null && [[ ! -d $e2e_dir/node_modules/ws ]]; then
  npm install --silent --no-save --no-package-lock --no-audit --no-fund --prefix "$e2e_dir" ws@8 >/dev/null
fi
