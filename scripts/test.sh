#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing, builds Larkspan and runs every test: once in the
# optimised build a packager makes (-O3), once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the tests labelled "threads" once more
# under ThreadSanitizer. Our own builds treat warnings as errors.
#
#   scripts/test.sh [STAGE...]
#
# Stages, their trees built in the order given (none: normal asan tsan, and
# package too where CI=true); a stage's tests start once its tree is built
# and run beside what follows:
#   normal   build/: everything (programs, tests, benchmarks, fuzz replays), every test but the package's
#   asan     build-asan/: the tests and what they start, every test but the package's;
#            its system tests are run by build/'s test program (built first), starting
#            build-asan/'s programs
#   tsan     build-tsan/: the same for the tests labelled threads
#   package  build/: the package test, which installs the .deb on this machine, checks it
#            and purges it, and removes the system user it made (root only)
#   release  build/: everything built as in normal, nothing run
#
# The tests write only below a temporary directory of the run's; at the end
# a process a test left running is named and ended, and fails the run, and
# a file made in /tmp, /var/tmp or /dev/shm during the run is named
# (scripts/leftovers.sh).
#
# Ninja and ccache are used when present (scripts/deps.sh installs them);
# ccache keeps its cache where it keeps it by default, in the user's cache
# directory, unless CCACHE_DIR says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
# ctest_counts, ctest_failures and summary_main: the counts the end shows.
source scripts/test-summary.sh

stages=()
for stage in "$@"; do
  case " ${stages[*]} " in *" $stage "*) ;; *) stages+=("$stage") ;; esac
done
if [ ${#stages[@]} -eq 0 ]; then
  stages=(normal asan tsan)
  [ "${CI:-}" != true ] || stages+=(package)
fi
for stage in "${stages[@]}"; do
  case $stage in
    normal|asan|tsan|package|release) ;;
    *) echo "usage: scripts/test.sh [normal|asan|tsan|package|release]..." >&2; exit 2 ;;
  esac
done

scripts/deps.sh

cores=$(nproc)
# Most system tests wait for a program, a pipeline or a bound, using about a
# twentieth of a core (ctest's seconds against the stage's CPU seconds); a
# unit test keeps a core busy. ctest gives each test the slots it asks for
# (PROCESSORS, tests/CMakeLists.txt): a unit or busy test asks for as many
# as there are per core here, a waiting one for one. With three stages side
# by side, twelve waiting tests per core and stage did best on two cores
# after a one-line change: 131 s against 152 s with eight (the cores idle a
# fifth of the time) and 143 s with sixteen (the tests, slowed by each
# other, used a sixth more CPU).
slots_per_core=12
test_jobs=$((cores * slots_per_core))

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Clones in different places share what they compiled.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  # The tests' precompiled headers are cached too, given these two.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
fi

# configure DIR [CMAKE OPTION...]: a tree made with another generator is
# made afresh.
configure() {
  local dir=$1; shift
  if [ -f "$dir/CMakeCache.txt" ] && [ ${#generator[@]} -gt 0 ] &&
     ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" "${generator[@]}" "${launcher[@]}" -DLARKSPAN_WERROR=ON \
        -DLARKSPAN_TEST_SLOTS="$slots_per_core" "$@" >/dev/null
}

# run_tests DIR [CTEST OPTION...]. ctest starts the longest tests first by
# the times of the tree's last run; a tree that has none starts from the
# times tests/ctest-costs.txt holds (measured on two cores).
run_tests() {
  local dir=$1; shift
  local costs=$dir/Testing/Temporary/CTestCostData.txt
  [ -s "$costs" ] || { mkdir -p "${costs%/*}" && cp tests/ctest-costs.txt "$costs"; }
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 300 "$@")
}

# log_of STAGE: where its ctest output goes (beside it, .times and .seconds).
# The package stage shares build/ with normal and so has a log of its own.
log_of() {
  case $1 in
    package) echo build/package-ctest.log ;;
    *) echo "$(tree_of "$1")/ctest.log" ;;
  esac
}

# The tree each stage needs.
tree_of() {
  case $1 in
    normal|package|release) echo build ;;
    asan) echo build-asan ;;
    tsan) echo build-tsan ;;
  esac
}

# build_quietly DIR [OPTION...]: builds with every core, below the tests'
# priority: the tests of the stages before run beside the build, and many of
# them compare a live picture with the clock. The build takes what they leave.
build_quietly() {
  local dir=$1; shift
  nice -n 10 cmake --build "$dir" -j "$cores" "$@"
}

# build_tree DIR: configures and builds what the stages run in DIR.
build_tree() {
  case $1 in
    build)
      # The packager's Release build (-O3), which is also the tree the
      # tests run in: one build of everything serves both.
      configure build -DCMAKE_BUILD_TYPE=Release
      build_quietly build ;;
    build-asan)
      plain_test_program
      configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_SANITIZE=ON -DLARKSPAN_BENCH=OFF \
                "-DLARKSPAN_SYSTEM_TEST_PROGRAM=$PWD/build/tests/larkspan_tests"
      build_quietly build-asan ;;
    build-tsan)
      plain_test_program
      configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_TSAN=ON -DLARKSPAN_BENCH=OFF \
                "-DLARKSPAN_SYSTEM_TEST_PROGRAM=$PWD/build/tests/larkspan_tests"
      build_quietly build-tsan --target larkspan_tests ;;
  esac
}

# plain_test_program: build/'s test program, which runs the sanitizer trees'
# system tests against their programs (tests/CMakeLists.txt): built here
# when no stage has built build/ yet.
plain_test_program() {
  case $built in *" build "*) return ;; esac
  configure build -DCMAKE_BUILD_TYPE=Release
  build_quietly build --target larkspan_tests
}

# The trees are built one after another, each with every core; a stage's
# tests start as soon as its tree is built and run beside the next builds
# and the other stages' tests, since most of them wait for a program, a
# pipeline or a bound rather than compute. Each stage's ctest output is kept
# in DIR/ctest.log; while the tests run a line says every 10 s how many have
# ended, and a test that fails is named at once. At the end each failed
# test's assertions and the file of its whole output, each stage's counts,
# and the whole run's "N passed, N failed, N skipped" on the last line.
#
# The timings said at the end: each build on its own, and each stage's tests
# from their start to their end (they overlap).

# The run's mark and directory (scripts/leftovers.sh), made before any test;
# the builds' temporary files go there too.
run_id="$$-$(date +%s%N)"
scripts/leftovers.sh begin "${TMPDIR:-/tmp}/larkspan-before-$run_id"
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/larkspan-run-XXXXXX")
mv "${TMPDIR:-/tmp}/larkspan-before-$run_id" "$run_tmp/before"
export TMPDIR=$run_tmp

timings=()
built=" "
test_pids=()
test_stages=()
follow_pids=()
trap 'for pid in "${test_pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
      for pid in "${follow_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
      [ -z "${run_tmp:-}" ] || rm -rf "$run_tmp"' EXIT

# stage_tests STAGE: runs its tests in its tree, under its sanitizer's
# options, and notes how long they took in DIR/ctest.seconds: the seconds
# from start to end, and the CPU seconds they used (user and system, of every
# process of theirs that was waited for).
stage_tests() {
  local stage=$1 dir start=$SECONDS status=0
  dir=$(tree_of "$stage")
  # Runs in a shell of its own (start_tests): what it exports stays there.
  local only=()
  # What the tests start carries the run's mark; what they write goes below
  # the run's directory.
  export LARKSPAN_TEST_RUN=$run_id TMPDIR=$run_tmp/$stage
  mkdir -p "$TMPDIR"
  case $stage in
    normal)
      only=(-LE package) ;;
    package)
      only=(-L package) ;;
    asan)
      only=(-LE package)
      export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
    tsan)
      local reports=$PWD/$dir/tsan-reports
      rm -rf "$reports" && mkdir -p "$reports"
      export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ignore_noninstrumented_modules=1 second_deadlock_stack=1 log_path=$reports/report"
      only=(-L threads) ;;
  esac
  run_tests "$dir" "${only[@]}" || status=$?
  # Not in a subshell: `times` tells its own shell's children.
  local base
  base=$(log_of "$stage"); base=${base%.log}
  times >"$base.times"
  local cpu
  cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); sum += t[1] * 60 + t[2] } }
             END { printf "%.0f", sum }' "$base.times")
  echo "$((SECONDS - start)) s, $cpu s of CPU" >"$base.seconds"
  return $status
}

# follow_tests STAGE PID: while PID (the stage's tests) runs, names each test
# that fails as soon as its end is in the log, and every 10 s says how many
# have ended.
follow_tests() {
  local stage=$1 pid=$2 log round=0 named=0 running=1 p f s t
  log=$(log_of "$stage")
  # One more look after the stage has ended, for the tests that ended last.
  while [ $running -eq 1 ]; do
    kill -0 "$pid" 2>/dev/null || running=0
    [ $running -eq 0 ] || sleep 2
    [ -r "$log" ] || continue
    read -r p f s t < <(ctest_counts "$log")
    if [ "$f" -gt "$named" ]; then
      ctest_failures "$log" | tail -n +$((named + 1)) | sed "s/^/== scripts\/test.sh: $stage test failed: /"
      named=$f
    fi
    round=$((round + 1))
    if [ $running -eq 1 ] && [ $((round % 5)) -eq 0 ]; then
      if [ "$t" -eq 0 ]; then echo "== scripts/test.sh: $stage tests: none ended yet"
      else echo "== scripts/test.sh: $stage tests: $((p + f + s))/$t ended, $f failed"; fi
    fi
  done
}

# start_tests STAGE: stage_tests in the background, output in DIR/ctest.log,
# in a process group of its own, so that an early exit ends it with its tests.
start_tests() {
  setsid bash -c "set -uo pipefail; $(declare -f stage_tests run_tests tree_of log_of); $(declare -p test_jobs run_id run_tmp); stage_tests $1" \
    >"$(log_of "$1")" 2>&1 &
  test_pids+=($!)
  test_stages+=("$1")
  follow_tests "$1" "$!" &
  follow_pids+=($!)
}

for stage in "${stages[@]}"; do
  dir=$(tree_of "$stage")
  case $built in *" $dir "*) ;; *)
    echo "== scripts/test.sh: building $dir"
    start=$SECONDS
    build_tree "$dir"
    timings+=("$dir build: $((SECONDS - start)) s")
    built+="$dir "
  esac
  [ "$stage" = release ] || { echo "== scripts/test.sh: $stage tests started"; start_tests "$stage"; }
done

failed=()
summary=()
for i in "${!test_pids[@]}"; do
  stage=${test_stages[$i]}
  dir=$(tree_of "$stage")
  status=0
  wait "${test_pids[$i]}" || status=$?
  wait "${follow_pids[$i]}" 2>/dev/null || true  # its last look ends it
  # A stage's failed tests are shown by summary_main, each by its failed
  # assertions; the whole log stays in its file.
  log=$(log_of "$stage")
  [ $status -eq 0 ] || echo "== scripts/test.sh: $stage tests failed; ctest's log: $log"
  summary+=("$stage" "$log")
  timings+=("$stage tests: $(cat "${log%.log}.seconds" 2>/dev/null || echo '?')")
  if [ "$stage" = tsan ] && compgen -G "$dir/tsan-reports/report.*" >/dev/null; then
    for report in "$dir"/tsan-reports/report.*; do
      echo "== scripts/test.sh: ThreadSanitizer's report $report begins:"
      head -n 20 "$report"
    done
    echo "ThreadSanitizer reported the above" >&2
    status=1
  fi
  [ $status -eq 0 ] || failed+=("$stage")
done
test_pids=()
follow_pids=()
scripts/leftovers.sh end "$run_id" "$run_tmp/before" "$run_tmp" || failed+=(leftovers)
printf '%s\n' "${timings[@]}"
[ ${#failed[@]} -eq 0 ] || echo "== scripts/test.sh: failed: ${failed[*]}" >&2
# Each stage's counts, then the whole run's alone on the last line (CI reads it).
summary_main "${summary[@]}" || failed+=(counts)
[ ${#failed[@]} -eq 0 ] || exit 1
