#!/usr/bin/env bash
# Installs what is missing, builds Larkspan and runs every test: once in the
# optimised build a packager makes (-O3), once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the tests labelled "threads" once more
# under ThreadSanitizer. Our own builds treat warnings as errors.
#
#   scripts/test.sh [STAGE...]
#
# Stages, in the order given (none: normal asan tsan):
#   normal   build/: everything (programs, tests, benchmarks, fuzz replays), every test
#   asan     build-asan/: the tests and what they start, every test
#   tsan     build-tsan/: the tests and what they start, the tests labelled threads
#   release  build/: everything built as in normal, nothing run
#
# Ninja and ccache are used when present (scripts/deps.sh installs them);
# ccache keeps its cache where it keeps it by default, in the user's cache
# directory, unless CCACHE_DIR says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(normal asan tsan)
for stage in "${stages[@]}"; do
  case $stage in
    normal|asan|tsan|release) ;;
    *) echo "usage: scripts/test.sh [normal|asan|tsan|release]..." >&2; exit 2 ;;
  esac
done

scripts/deps.sh

cores=$(nproc)
# Most system tests wait for a program, a pipeline or a bound; a unit test
# keeps a core busy. ctest gives each test the slots it asks for
# (PROCESSORS, tests/CMakeLists.txt): unit tests ask for as many as there
# are per core here, so the cores stay about as busy as there are cores.
slots_per_core=3
test_jobs=$((cores * slots_per_core))

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Clones in different places share what they compiled.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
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

# run_tests DIR [CTEST OPTION...]
run_tests() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 300 "$@")
}

# The tree each stage needs.
tree_of() {
  case $1 in
    normal|release) echo build ;;
    asan) echo build-asan ;;
    tsan) echo build-tsan ;;
  esac
}

# build_tree DIR: configures and builds what the stages run in DIR.
build_tree() {
  case $1 in
    build)
      # The packager's Release build (-O3), which is also the tree the
      # tests run in: one build of everything serves both.
      configure build -DCMAKE_BUILD_TYPE=Release
      cmake --build build -j "$cores" ;;
    build-asan)
      configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_SANITIZE=ON -DLARKSPAN_BENCH=OFF
      cmake --build build-asan -j "$cores" ;;
    build-tsan)
      configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_TSAN=ON -DLARKSPAN_BENCH=OFF
      cmake --build build-tsan -j "$cores" --target larkspan_tests ;;
  esac
}

# While one stage's tests run (most of them wait), the next stage's tree is
# built beside them, its output kept in DIR.log until it is needed.
built=" "
background_dir=""
background_pid=""
trap '[ -z "$background_pid" ] || kill -- -"$background_pid" 2>/dev/null || true' EXIT

start_background_build() {
  local dir=$1
  case $built in *" $dir "*) return ;; esac
  [ -z "$background_pid" ] || return 0
  background_dir=$dir
  setsid bash -c "set -euo pipefail; $(declare -f configure build_tree); $(declare -p generator launcher cores slots_per_core); build_tree $dir" \
    >"$dir.log" 2>&1 &
  background_pid=$!
}

# ensure_built DIR: waits for DIR's background build, or builds it now.
ensure_built() {
  local dir=$1
  case $built in *" $dir "*) return ;; esac
  if [ "$background_dir" = "$dir" ]; then
    local status=0
    wait "$background_pid" || status=$?
    background_pid="" background_dir=""
    cat "$dir.log"
    rm -f "$dir.log"
    [ $status -eq 0 ] || { echo "building $dir failed" >&2; exit $status; }
  else
    build_tree "$dir"
  fi
  built+="$dir "
}

# What each step took, said at the end (a build that ran beside the tests
# before is counted where it was waited for).
timings=()
step_start=$SECONDS
step_done() {
  timings+=("$1: $((SECONDS - step_start)) s")
  step_start=$SECONDS
}

for i in "${!stages[@]}"; do
  stage=${stages[$i]}
  echo "== scripts/test.sh: $stage"
  ensure_built "$(tree_of "$stage")"
  step_done "$stage build"
  next=${stages[$((i + 1))]:-}
  [ -z "$next" ] || start_background_build "$(tree_of "$next")"
  case $stage in
    normal)
      run_tests build
      ;;
    asan)
      ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_tests build-asan
      ;;
    tsan)
      reports=$PWD/build-tsan/tsan-reports
      rm -rf "$reports" && mkdir -p "$reports"
      TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ignore_noninstrumented_modules=1 second_deadlock_stack=1 log_path=$reports/report" \
        run_tests build-tsan -L threads
      if compgen -G "$reports/report.*" >/dev/null; then
        cat "$reports"/report.*
        echo "ThreadSanitizer reported the above" >&2
        exit 1
      fi
      ;;
  esac
  [ "$stage" = release ] || step_done "$stage tests"
done
echo "== scripts/test.sh: passed"
printf '%s\n' "${timings[@]}"
