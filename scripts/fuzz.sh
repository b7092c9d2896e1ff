#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang (ASan+UBSan) in build-fuzz/ and runs
# each for FUZZ_SECONDS (default 60, 30 on fewer than four cores), one target
# per core at a time, seeded with the string literals of the module's tests. Any crash, leak, timeout or
# sanitizer report fails the run; the input that caused it is kept in
# build-fuzz/fuzz-artifacts/ and printed.
#   scripts/fuzz.sh                  every target
#   scripts/fuzz.sh filter_conds_fuzz one target
#   QV_FUZZ_FROM=build-san scripts/fuzz.sh   the targets of the sanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

BUILD_DIR=${QV_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${QV_JOBS:-$(nproc)}
# On fewer than four cores each target gets half the time, so the stage stays
# within the CI budget of a two-core machine.
SECONDS_EACH=${FUZZ_SECONDS:-$((JOBS >= 4 ? 60 : 30))}

# Target, then its tests, then the bytes put before each seed (the line
# protocol target reads its precision from the first byte).
TARGETS=(
  "lineproto_fuzz|src/point/lineproto/*_test.cc|00"
  "filter_conds_fuzz|src/filter/*_test.cc|"
  "script_parse_fuzz|src/script/*_test.cc|"
  "aggregate_records_fuzz|src/feed/aggregate/*_test.cc|"
  "prom_text_fuzz|src/prom/*_test.cc|01"
  "remote_write_fuzz|src/prom/remote_write_test.cc|"
  "text_masking_fuzz|src/textproc/sql_obfuscate_test.cc|"
)

# A Clang ASan+UBSan build (QV_SANITIZE=ON scripts/test.sh) has the targets
# already, unoptimised, with coverage on the fuzzed libraries only.
if [[ -n ${QV_FUZZ_FROM:-} ]]; then
  BUILD_DIR=$QV_FUZZ_FROM
else
  source scripts/clang.sh
  cmake -S . -B "$BUILD_DIR" -G Ninja -DQV_FUZZ=ON "${CLANG_CMAKE_FLAGS[@]}" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target qv_fuzzers

work="$BUILD_DIR/fuzz-work"
artifacts="$BUILD_DIR/fuzz-artifacts"
rm -rf "$work" "$artifacts"
mkdir -p "$work" "$artifacts"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1

# One target per core at a time: each run is single-threaded, so the stage
# takes about targets x FUZZ_SECONDS / cores.
run_one() {
  local name=$1 seeds=$2
  "$BUILD_DIR/fuzz/$name" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    "$work/$name" "$seeds" >"$work/$name.log" 2>&1
}
names=()
pids=()
for entry in "${TARGETS[@]}"; do
  IFS='|' read -r name tests prefix <<<"$entry"
  (($#)) && [[ " $* " != *" $name "* ]] && continue
  seeds="$work/$name-seeds"
  # shellcheck disable=SC2086 # the test pattern is a glob
  python3 fuzz/seeds.py "$seeds" ${prefix:+--prefix "$prefix"} $tests
  mkdir -p "$work/$name"
  while (($(jobs -rp | wc -l) >= JOBS)); do wait -n || true; done
  echo "== $name: ${SECONDS_EACH}s"
  run_one "$name" "$seeds" &
  names+=("$name")
  pids+=($!)
done

failed=()
for i in "${!names[@]}"; do
  name=${names[$i]}
  if ! wait "${pids[$i]}"; then
    echo "== $name failed"
    tail -n 60 "$work/$name.log"
    for f in "$artifacts/$name-"*; do
      [[ -e $f ]] || continue
      echo "-- $f (base64):"
      base64 -w 76 "$f"
    done
    failed+=("$name")
  else
    echo "== $name passed"
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$work/$name.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed"
