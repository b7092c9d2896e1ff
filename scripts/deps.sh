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
  zlib1g-dev libdeflate-dev libzstd-dev libbrotli-dev libsnappy-dev libxxhash-dev
  libpugixml-dev libsqlite3-dev uap-core
  libgtest-dev libgmock-dev libbenchmark-dev
  bison shellcheck systemd python3 util-linux iproute2 traceroute tzdata zstd brotli
  curl openssl ca-certificates
  wrk influxdb
  clang-16 libclang-rt-16-dev prometheus prometheus-node-exporter
  libgrpc++-dev protobuf-compiler-grpc nodejs
)

# shellcheck source=scripts/apt_missing.sh
source "$(dirname "$0")/apt_missing.sh"
apt_install_missing "${PACKAGES[@]}"

# Independent peers the tests run on loopback (websocket and gRPC servers, the
# end-to-end suite's stand-in control application), from the npm registry
# into one directory outside the tree; tests find it through QV_NODE_MODULES
# (default below).
NPM_PACKAGES=(ws@8 @grpc/grpc-js@1 @grpc/proto-loader@0 @grpc/reflection@1)
NODE_PREFIX=${QV_NODE_PREFIX:-$HOME/.cache/quorvel-node}
npm_missing=()
for p in "${NPM_PACKAGES[@]}"; do
  [[ -d $NODE_PREFIX/node_modules/${p%@*} ]] || npm_missing+=("$p")
done
if ((${#npm_missing[@]})); then
  mkdir -p "$NODE_PREFIX"
  npm install --silent --no-audit --no-fund --prefix "$NODE_PREFIX" "${npm_missing[@]}" >/dev/null
fi
