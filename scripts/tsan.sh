#!/usr/bin/env bash
# Builds the test programs whose cases run threads against shared state with
# ThreadSanitizer in build-tsan/, and runs those cases. Any data race or lock
# inversion fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

BUILD_DIR=${QV_TSAN_BUILD_DIR:-build-tsan}
JOBS=${QV_JOBS:-$(nproc)}

# Test program, then the gtest filter of its concurrent cases.
CASES=(
  "src/filter/qv_filter_test|Eval.OneTreeManyThreads:Parser.ConcurrentCalls"
  "src/metrics/qv_metrics_test|Registry.Concurrent*"
  "src/diskcache/qv_diskcache_test|*StressTest.*:InstrumentedMutexTest.*"
  "src/gateway/wal/qv_gateway_wal_test|Flush.*:WAL*"
  "src/base/qv_base_test|GlobalTagsTest.*:RotatingWriterTest.ConcurrentWriters*"
  "src/scripthost/qv_scripthost_test|*Concurrency*"
  "src/feed/qv_feed_test|PointFilterConcurrency.*"
  "src/feed/aggr/qv_feed_aggr_test|*Concurrency*"
  "src/httpapi/qv_httpapi_test|ServerFixture.*:HostileTest.EveryRow*:SoakTest.*"
)

source scripts/clang.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DQV_SANITIZE=thread "${CLANG_CMAKE_FLAGS[@]}" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
targets=()
for entry in "${CASES[@]}"; do targets+=("$(basename "${entry%%|*}")"); done
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"

# Task groups join a finished task's thread at their next spawn, so the last
# ones are still unjoined when a test program exits: not a fault.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0"
failed=()
for entry in "${CASES[@]}"; do
  program=${entry%%|*}
  filter=${entry#*|}
  echo "== $(basename "$program") --gtest_filter=$filter"
  # Tests that read fixtures find them from their module folder, as under CTest.
  if ! (cd "$(dirname "$program")" && QV_BUILD_DIR="$OLDPWD/$BUILD_DIR" QV_SOURCE_DIR="$OLDPWD" \
        "$OLDPWD/$BUILD_DIR/$program" --gtest_filter="$filter" --gtest_brief=1); then
    failed+=("$(basename "$program")")
  fi
done

if ((${#failed[@]})); then
  echo "ThreadSanitizer runs failed: ${failed[*]}" >&2
  exit 1
fi
echo "ThreadSanitizer runs passed"
