#!/usr/bin/env bash
# Everything CI does after the main job: install the packages, build, run
# every test suite (a test skipped where its environment is present fails
# the run), run the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded parts under ThreadSanitizer, then
# each fuzz target for a short, bounded time. Each stage's time is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

stage() {
  local name=$1 start=$SECONDS
  shift
  echo "==== $name"
  "$@"
  echo "==== $name: done in $((SECONDS - start)) s"
}
tests() {
  ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)" --timeout 900 --no-tests=error \
    --output-junit "$root/build/ctest-results.xml"
  bash "$root/scripts/check-skips.sh" "$root/build/ctest-results.xml"
}

stage "packages" "$root/scripts/install-deps.sh"
stage "build" "$root/scripts/build.sh"
stage "tests" tests
stage "tests under ASan and UBSan" bash "$root/scripts/ci-asan.sh"
stage "threaded tests under TSan" sh "$root/scripts/ci-tsan.sh"
stage "fuzzers" "$root/tools/fuzz/run-fuzzers.sh" "${QPX_FUZZ_SECONDS:-10}"
