#!/usr/bin/env bash
# Builds the test programs whose cases run threads against shared state with
# ThreadSanitizer in build-tsan/, and runs those cases. Any data race or lock
# inversion fails the run.
#   scripts/tsan.sh          build, then run
#   scripts/tsan.sh build    only build (CI builds beside other work)
#   scripts/tsan.sh run      only run what was built
set -euo pipefail
cd "$(dirname "$0")/.."
step=${1:-all}

scripts/deps.sh

BUILD_DIR=${QV_TSAN_BUILD_DIR:-build-tsan}
JOBS=${QV_JOBS:-$(nproc)}

# Test program, the test files (under src/) that hold its concurrent cases,
# then the gtest filter of those cases. Each program is built from the listed
# files alone, so the stage compiles no test it does not run.
CASES=(
  "src/filter/qv_filter_test|filter/eval_test.cc filter/parser_test.cc|Eval.OneTreeManyThreads:Parser.ConcurrentCalls"
  "src/metrics/qv_metrics_test|metrics/registry_test.cc metrics/scheduler_test.cc|Registry.Concurrent*:Scheduler.*:ScheduledGroup.*:FanOut.*"
  "src/inputs/qv_inputs_test|inputs/runner_test.cc|RunnerTest.Ticked*:RunnerTest.CrashingTick*"
  "src/inputs/prom/qv_inputs_prom_test|inputs/prom/prom_input_test.cc|PromInput.ManyTargets*"
  "src/diskcache/qv_diskcache_test|diskcache/concurrency_test.cc|*StressTest.*:InstrumentedMutexTest.*"
  "src/gateway/wal/qv_gateway_wal_test|gateway/wal/flush_test.cc gateway/wal/wal_queue_test.cc|Flush.*:WAL*"
  "src/base/qv_base_test|base/global_tags_test.cc base/rotate_writer_test.cc|GlobalTagsTest.*:RotatingWriterTest.ConcurrentWriters*"
  "src/scripthost/qv_scripthost_test|scripthost/fn_extract_e2e_test.cc scripthost/manager_test.cc scripthost/plscript_test.cc scripthost/pt_test.cc|*Concurrency*"
  "src/feed/qv_feed_test|feed/point_filter_test.cc|PointFilterConcurrency.*"
  "src/feed/aggr/qv_feed_aggr_test|feed/aggr/reload_test.cc feed/aggr/uploads_test.cc|*Concurrency*"
  "src/httpapi/qv_httpapi_test|httpapi/server_test.cc httpapi/hostile_client_test.cc|ServerFixture.*:HostileTest.EveryRow*:SoakTest.*"
)

targets=()
test_files=()
for entry in "${CASES[@]}"; do
  IFS='|' read -r program files _ <<<"$entry"
  targets+=("$(basename "$program")")
  read -ra listed <<<"$files"
  for f in "${listed[@]}"; do
    [[ -f src/$f ]] || { echo "tsan.sh: no test file src/$f" >&2; exit 1; }
  done
  test_files+=("${listed[@]}")
done
test_files_list=$(IFS=';'; echo "${test_files[*]}")

if [[ $step != run ]]; then
  source scripts/clang.sh
  # Unoptimised: ThreadSanitizer checks every memory access the compiled code
  # makes, and at -O0 none is kept in a register or merged away; the build
  # takes about half the CPU of -O1 (580 s against 1 050 s) and the cases
  # still run in under 30 s.
  cmake -S . -B "$BUILD_DIR" -G Ninja -DQV_SANITIZE=thread "${CLANG_CMAKE_FLAGS[@]}" \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
    -DQV_TEST_FILES="$test_files_list" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"
fi
[[ $step != build ]] || exit 0

# Task groups join a finished task's thread at their next spawn, so the last
# ones are still unjoined when a test program exits: not a fault.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0"
failed=()
for entry in "${CASES[@]}"; do
  IFS='|' read -r program _ filter <<<"$entry"
  echo "== $(basename "$program") --gtest_filter=$filter"
  # A filter that matches nothing would pass without running a case.
  if ! "$BUILD_DIR/$program" --gtest_filter="$filter" --gtest_list_tests | grep -q '^  '; then
    echo "tsan.sh: $filter matches no case of $(basename "$program")" >&2
    failed+=("$(basename "$program")")
    continue
  fi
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
