#!/usr/bin/env bash
# The installer end to end on a local default: installs the build
# dependencies, builds the fully static installer and runs it.
#
# While the install road is being built this shows what the static installer
# already does (its version block); the road itself will run here inside a
# private mount/PID/network namespace against a distribution server on the
# namespace's loopback, so the host's /usr, /etc, /var and services are never
# touched.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-static -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_STATIC=ON >/dev/null
cmake --build build-static -j "$(nproc)" --target qv_static_programs
scripts/check-static.sh build-static

installer=build-static/apps/quorvel-installer/quorvel-installer
echo "== $installer -info"
"$installer" -info
