#!/usr/bin/env bash
# Builds everything but the benchmarks once more with AddressSanitizer and
# UndefinedBehaviorSanitizer (QPX_SANITIZE) in build-asan and runs the whole
# test suite under them. -O1 with line tables keeps the build short and the
# reports readable. The programs the tests start (qpxmport, qpxfuse,
# qpxplayer, ...) come from the same build, so a fault in them fails the
# test that started them; undefined behaviour stops the process at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QPX_ASAN_BUILD_DIR:-$root/build-asan}

cmake -S "$root" -B "$build" -G Ninja -DQPX_SANITIZE=ON -DQPX_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$build"

# Every process (the test programs and the programs they start) writes its
# reports to build-asan/sanitizer-reports; any report fails the run, also
# from a program whose exit status a test does not look at.
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 900 --no-tests=error \
  --output-junit "$build/ctest-results.xml" || status=1
bash "$root/scripts/check-skips.sh" "$build/ctest-results.xml" || status=1
if [ -n "$(ls -A "$reports")" ]; then
  echo "Sanitizer reports:"
  cat "$reports"/*
  status=1
fi
exit $status
