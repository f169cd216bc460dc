#!/usr/bin/env bash
# Installs what is missing, builds Larkspan and starts it in the foreground on
# a demo graph that records a test picture and tone (no capture hardware).
# Ctrl-C ends it as the tray menu's Exit does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target larkspan larkspan-graph

build/larkspan-graph save build/demo.grf \
  'videotestsrc is-live=true ! video/x-raw,format=I420,width=640,height=480,framerate=25/1 ! openh264enc
   ! mpegtsmux name=mux ! filesink name=dump
   audiotestsrc is-live=true ! audioconvert ! audioresample ! voaacenc ! aacparse ! queue ! mux.'

[ -f build/Larkspan.ini ] || cat > build/Larkspan.ini <<'INI'
[System]
Port=6969
[Graph]
FileName=demo.grf
INI

out="$PWD/demo-recording.ts"
cat <<TXT
Larkspan is listening on port 6969. In another terminal, record ten seconds and play them back:
  printf 'START |1|demo|$out|x|\n' | nc -q1 localhost 6969
  sleep 10; printf 'GET_SIZE\nSTOP\n' | nc -q1 localhost 6969
  gst-discoverer-1.0 $out; gst-play-1.0 $out
TXT
exec build/larkspan
