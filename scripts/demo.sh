#!/usr/bin/env bash
# Installs what is missing, builds Larkspan and starts it in the foreground
# with a Larkspan.ini beside the binary. Ctrl-C ends it (like Exit).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target larkspan larkspan-graph

[ -f build/Larkspan.ini ] || cat > build/Larkspan.ini <<'INI'
[System]
Port=6969
INI

cat <<'TXT'
Larkspan is listening on port 6969. In another terminal:
  printf 'NOOP\nVERSION\n' | nc -q1 localhost 6969
TXT
exec build/larkspan
