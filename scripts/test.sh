#!/usr/bin/env bash
# Installs dependencies, configures, builds and runs every test.
#   scripts/test.sh                 debug build in build/
#   QV_SANITIZE=ON scripts/test.sh  ASan+UBSan build in build-san/
#   QV_TEST_SHARDS=3 scripts/test.sh  each test program as 3 gtest shards (CI)
#   QV_TEST_JOBS=8 scripts/test.sh     test programs run at once (the cores by default)
# Extra arguments go to ctest (e.g. -R Logger, -L point).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

SANITIZE=${QV_SANITIZE:-OFF}
BUILD_DIR=${QV_BUILD_DIR:-build}
[[ $SANITIZE == ON ]] && BUILD_DIR=${QV_BUILD_DIR:-build-san}
JOBS=$(nproc)

# The sanitizer build uses Clang; line tables are enough for its reports and
# keep the build fast.
DEBUG_FLAGS=()
if [[ $SANITIZE == ON ]]; then
  source scripts/clang.sh
  DEBUG_FLAGS=("${CLANG_CMAKE_FLAGS[@]}" -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DQV_SANITIZE="$SANITIZE" -DQV_TEST_SHARDS="${QV_TEST_SHARDS:-0}" \
  "${DEBUG_FLAGS[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${QV_TEST_JOBS:-$JOBS}" "$@"

# The installer end to end in private namespaces (skips itself without root).
cmake --build "$BUILD_DIR" -j "$JOBS" --target quorvel-installer quorvel quorvel_lite qv-upgrader
QV_E2E_UPGRADER="$BUILD_DIR/apps/qv_upgrader/qv_upgrader" QV_E2E_LITE="$BUILD_DIR/apps/quorvel/quorvel_lite" tests/e2e/run.sh "$BUILD_DIR/apps/quorvel-installer/quorvel-installer" "$BUILD_DIR/apps/quorvel/quorvel"
