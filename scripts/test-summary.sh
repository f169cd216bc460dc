#!/usr/bin/env bash
# The counts of ctest logs, as scripts/test.sh ends with them:
#
#   scripts/test-summary.sh STAGE LOG [STAGE LOG]...
#
# prints a line per stage, "normal: 300 passed, 0 failed, 2 skipped", and
# then, alone on the last line for CI to read, the whole run's
# "N passed, N failed, N skipped" (no STAGE: all 0). Exit status 1 when a test failed (failed,
# timed out, crashed or not run) or a log holds no results, else 0.
# Sourced, it only defines ctest_counts.
set -euo pipefail

# ctest_results LOG: a line per test that has ended in LOG so far, in the
# order ended: "RESULT TOTAL NAME", RESULT passed, failed (failed, timed out,
# crashed or not run) or skipped, TOTAL the tests of the whole stage.
ctest_results() {
  awk '
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
      split($1, n, "/"); name = $4; sub(/\.\.\..*$/, "", name)
      if ($0 ~ /[ .]Passed +[0-9.]+ sec$/) result = "passed"
      else if ($0 ~ /\*\*\*Skipped +[0-9.]+ sec$/) result = "skipped"
      else result = "failed"
      print result, n[2], name
    }' "$1"
}

# ctest_counts LOG: "PASSED FAILED SKIPPED TOTAL" of the tests that have
# ended in LOG so far (TOTAL: of the whole stage, 0 while none has ended).
ctest_counts() {
  ctest_results "$1" | awk '
    { count[$1]++; total = $2 }
    END { printf "%d %d %d %d\n", count["passed"], count["failed"], count["skipped"], total }'
}

# ctest_failures LOG: the names of the tests that failed so far, one a line.
ctest_failures() {
  ctest_results "$1" | awk '$1 == "failed" { print $3 }'
}

summary_main() {
  if [ $(($# % 2)) -ne 0 ]; then
    echo "usage: scripts/test-summary.sh STAGE LOG [STAGE LOG]..." >&2
    return 2
  fi
  local passed=0 failed=0 skipped=0 status=0 p f s t
  while [ $# -gt 0 ]; do
    local stage=$1 log=$2
    shift 2
    if [ ! -r "$log" ]; then
      echo "$stage: no test results ($log cannot be read)"
      status=1
      continue
    fi
    read -r p f s t < <(ctest_counts "$log")
    if [ "$t" -eq 0 ]; then
      echo "$stage: no test results in $log"
      status=1
    else
      echo "$stage: $p passed, $f failed, $s skipped ($log)"
    fi
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  done
  [ $failed -eq 0 ] || status=1
  echo "$passed passed, $failed failed, $skipped skipped"
  return $status
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  summary_main "$@"
fi
