#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The counts of ctest logs, as scripts/test.sh ends with them:
#
#   scripts/test-summary.sh STAGE LOG [STAGE LOG]...
#
# prints, for each test that failed, its failed assertions (at most 20
# lines) and the file that holds its whole output (written beside LOG, in
# LOG.failed/, LOG without its .log); then a line per stage, "normal: 300 passed, 0 failed, 2 skipped";
# then, alone on the last line for CI to read, the whole run's
# "N passed, N failed, N skipped" (no STAGE: all 0). Exit status 1 when a test failed (failed,
# timed out, crashed or not run) or a log holds no results, else 0.
# Sourced, it only defines its functions.
set -euo pipefail

# ctest_results LOG: a line per test that has ended in LOG so far, in the
# order ended: "RESULT TOTAL NAME", RESULT passed, failed (failed, timed out,
# crashed or not run) or skipped (skipped, or disabled: a GoogleTest DISABLED_ test), TOTAL the tests of the whole stage.
ctest_results() {
  awk '
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
      split($1, n, "/"); name = $4; sub(/\.\.\..*$/, "", name)
      if ($0 ~ /[ .]Passed +[0-9.]+ sec$/) result = "passed"
      else if ($0 ~ /\*\*\*Skipped +[0-9.]+ sec$/ || $0 ~ /\*\*\*Not Run \(Disabled\) +[0-9.]+ sec$/) result = "skipped"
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

# ctest_failure_details STAGE LOG: for each test that failed in LOG (a log
# of ctest --output-on-failure), writes the output ctest gave with it to
# LOG.failed/NAME.log (LOG without .log) and prints its name, that file, and what
# names the failure in at most 20 lines: GoogleTest's failed assertions
# (file:line and the message), else a sanitizer's report lines, else the
# output's last 10 lines. Paths below this directory are shown relative.
ctest_failure_details() {
  local stage=$1 log=$2 dir
  dir=${log%.log}.failed
  rm -rf "$dir"
  ctest_failures "$log" | grep -q . || return 0
  mkdir -p "$dir"
  # Which tests failed is ctest_results' to say; here only their output.
  awk -v dir="$dir" -v stage="$stage" -v here="$PWD/" -v failed="$(ctest_failures "$log")" '
    function flush(   n, i, shown, picked, in_assertion) {
      if (name == "") return
      # ctest ends the output with blank lines of its own.
      while (lines > 0 && line[lines] ~ /^ *$/) lines--
      for (i = 1; i <= lines; i++) print line[i] >file
      close(file)
      n = 0
      # GoogleTest: "FILE:LINE: Failure" ("unknown file: Failure" for an
      # exception) and the message up to its next "[ ... ]" line.
      for (i = 1; i <= lines; i++) {
        if (line[i] ~ /:[0-9]+: Failure$/ || line[i] == "unknown file: Failure") in_assertion = 1
        else if (line[i] ~ /^\[ /) in_assertion = 0
        if (in_assertion) picked[++n] = line[i]
      }
      if (n == 0)
        for (i = 1; i <= lines; i++)
          if (line[i] ~ /^==[0-9]+==ERROR: |^SUMMARY: [A-Za-z]+Sanitizer|^WARNING: ThreadSanitizer|: runtime error: /)
            picked[++n] = line[i]
      if (n == 0)
        for (i = (lines > 10 ? lines - 9 : 1); i <= lines; i++) picked[++n] = line[i]
      printf "== %s test failed: %s (%s; whole output: %s)\n", stage, name, result, file
      shown = n > 20 ? 20 : n
      for (i = 1; i <= shown; i++) {
        text = picked[i]
        gsub(here, "", text)
        if (length(text) > 200) text = substr(text, 1, 200) "..."
        print "   " text
      }
      if (n > shown) printf "   (%d lines more in %s)\n", n - shown, file
      name = ""
    }
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / || /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ {
      flush()
    }
    BEGIN { n = split(failed, names, "\n"); for (i = 1; i <= n; i++) is_failed[names[i]] = 1 }
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / { ended = $4; sub(/\.\.\..*$/, "", ended) }
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / && (ended in is_failed) {
      name = ended
      result = $0; sub(/^.*\*\*\*/, "", result); sub(/ +[0-9.]+ sec$/, "", result)
      if (result == $0) result = "failed"
      file = name; gsub(/[^A-Za-z0-9_.-]/, "_", file); file = dir "/" file ".log"
      lines = 0
      printf "" >file
      next
    }
    name != "" { line[++lines] = $0 }
    END { flush() }' "$log"
}

summary_main() {
  if [ $(($# % 2)) -ne 0 ]; then
    echo "usage: scripts/test-summary.sh STAGE LOG [STAGE LOG]..." >&2
    return 2
  fi
  local passed=0 failed=0 skipped=0 status=0 p f s t i args=("$@")
  # First every failure, then the counts, so that the last lines stay the counts.
  for ((i = 0; i < $#; i += 2)); do
    [ ! -r "${args[i + 1]}" ] || ctest_failure_details "${args[i]}" "${args[i + 1]}"
  done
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
