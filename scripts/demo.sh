#!/usr/bin/env bash
# The installer end to end on a local default: installs the build
# dependencies, builds the fully static installer and agent, publishes them
# as a distribution directory on a loopback HTTP server, and runs the
# installer's download step against it (archives fetched and checked against
# SHA256SUMS). Nothing outside a temporary directory is touched.
#
# The rest of the install road (service set-up, configuration, start) is
# being built; the upgrader program does not exist yet, so the agent program
# stands in for its archive.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh
cmake -S . -B build-static -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_STATIC=ON >/dev/null
cmake --build build-static -j "$(nproc)" --target qv_static_programs
scripts/check-static.sh build-static

installer=$root/build-static/apps/quorvel-installer/quorvel-installer
agent=$root/build-static/apps/quorvel/quorvel

work=$(mktemp -d /tmp/quorvel-demo.XXXXXX)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== $installer -info"
"$installer" -info

scripts/dist.sh "$work/dist" --agent "$agent" --upgrader "$agent" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/dist" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  curl -fs "http://127.0.0.1:$port/" >/dev/null 2>&1 && break
  sleep 0.1
done

mkdir -p "$work/download"
echo "== quorvel-installer -download-only -installer_base_url http://127.0.0.1:$port/quorvel"
(cd "$work/download" && "$installer" -download-only -installer_base_url "http://127.0.0.1:$port/quorvel")
echo "== downloaded archives, checked against the published SHA256SUMS"
(cd "$work/download" && ls -l && grep -F -f <(ls) "$work/dist/quorvel/SHA256SUMS" | sha256sum -c -)
