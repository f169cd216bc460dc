#!/usr/bin/env bash
# Installs what is missing, builds Larkspan and runs every test: once as
# built, once under AddressSanitizer and UndefinedBehaviorSanitizer; then the
# tests where threads meet once more under ThreadSanitizer. A Release build
# of the programs and the tests is built as well.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
# Our own builds treat warnings as errors; a packager's build does not.
# run_suite DIR TARGET FILTER [CMAKE OPTION...]: builds TARGET (empty: all)
# in DIR and runs the tests whose names match FILTER (empty: all).
run_suite() {
  local dir=$1 target=$2 filter=$3; shift 3
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" ${target:+--target "$target"}
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 ${filter:+-R "$filter"})
}

run_suite build "" ""
# A packager's Release build (-O3) of the programs and the tests, warnings
# still errors: built, not run.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DLARKSPAN_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs" --target larkspan larkspan-graph larkspan_tests
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan "" "" -DLARKSPAN_SANITIZE=ON

# ThreadSanitizer: the hand-over and the DebugLog, the command server with its
# connections and its shutdown (in-process and in the real program, whose
# reports go to the same files), the Girder client and its timer, the tuner's
# watcher thread, and the recording's streaming threads.
tsan_tests='HandOver|DebugLog|TcpServer|TcpClient|CommandHandler|Protocol|ServerLifecycle|Girder|ProcessTest|TuneChannel|TunerTable|MediaControl|ServerLivesThrough|ServerEndsBySignal'
reports=$PWD/build-tsan/tsan-reports
rm -rf "$reports" && mkdir -p "$reports"
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ignore_noninstrumented_modules=1 second_deadlock_stack=1 log_path=$reports/report" \
  run_suite build-tsan larkspan_tests "$tsan_tests" -DLARKSPAN_TSAN=ON
if compgen -G "$reports/report.*" >/dev/null; then
  cat "$reports"/report.*
  echo "ThreadSanitizer reported the above" >&2
  exit 1
fi
