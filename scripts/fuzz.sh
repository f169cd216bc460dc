#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the fuzz targets with clang's libFuzzer and runs each for a while.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Targets run one after another; fuzz/<name>.dict, when present, is the
# target's dictionary.
# Findings land in fuzz/findings/<target>/; copy each into fuzz/corpus/<name>/
# once mended, so the test command replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
seconds=${1:-600}; shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DLARKSPAN_FUZZ=ON -DLARKSPAN_TESTS=OFF -DLARKSPAN_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//'))
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  mkdir -p "fuzz/findings/$t" "build-fuzz/corpus/$name"
  echo "== $t for ${seconds}s"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  ASAN_OPTIONS=detect_leaks=0 "build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 "${dict[@]}" \
    -artifact_prefix="fuzz/findings/$t/" "build-fuzz/corpus/$name" "fuzz/corpus/$name"
done
