#!/usr/bin/env bash
# Fails when ctest skipped a test (or did not run it) for a reason that is
# not a missing environment. Reads the JUnit file of `ctest --output-junit`;
# every test that did not run must have, in its output, a reason listed in
# .ci/allowed-skips, and that reason's check must find the environment
# missing on this machine.
# Usage: scripts/check-skips.sh CTEST-JUNIT.xml
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
results=$1
allowed="$root/.ci/allowed-skips"
[ -s "$results" ] || { echo "check-skips: no test results in $results" >&2; exit 1; }

# Each test that did not run, as one line: name, a tab, its output with
# line ends turned into blanks.
not_run=$(awk '
  /<testcase / {
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    skipped = ($0 ~ /status="(notrun|disabled)"/); out = ""; next
  }
  /<\/testcase>/ { if (skipped) print name "\t" out; skipped = 0; next }
  skipped { out = out " " $0 }
' "$results")

status=0
while IFS=$'\t' read -r name output; do
  [ -n "$name" ] || continue
  accepted=""
  while IFS=$'\t' read -r reason missing; do
    case "$reason" in ''|'#'*) continue ;; esac
    case "$output" in *"$reason"*) ;; *) continue ;; esac
    if bash -c "$missing" </dev/null; then accepted=$reason; break; fi
    echo "check-skips: $name was skipped for \"$reason\", but this machine has it" >&2
  done <"$allowed"
  if [ -n "$accepted" ]; then
    echo "check-skips: $name skipped: $accepted"
  else
    echo "check-skips: $name did not run and no missing environment explains it:${output:0:600}" >&2
    status=1
  fi
done <<<"$not_run"
exit $status
