#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a while.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Findings land in fuzz/findings/<target>/; copy each into fuzz/corpus/<name>/
# once mended, so the test command replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
seconds=${1:-600}; shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DLARKSPAN_FUZZ=ON -DLARKSPAN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//'))
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  mkdir -p "fuzz/findings/$t" "build-fuzz/corpus/$name"
  echo "== $t for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=0 "build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="fuzz/findings/$t/" "build-fuzz/corpus/$name" "fuzz/corpus/$name"
done
