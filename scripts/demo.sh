#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing, builds Larkspan in build-demo/ (a tree of its own,
# which scripts/test.sh never touches) and starts it on a demo graph that
# records a test picture and tone (no capture hardware). It says the server is
# listening only once port 6969 answers, from the server itself; when start-up
# stops, it shows the server's own line why and ends with the server's status.
# Ctrl-C ends the server as the tray menu's Exit does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
tree=build-demo
port=6969
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# A tree made before with another generator cannot be configured again.
if [ -f "$tree/CMakeCache.txt" ] && [ ${#generator[@]} -gt 0 ] &&
   ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$tree/CMakeCache.txt"; then
  generator=()
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$tree" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_TESTS=OFF >/dev/null
cmake --build "$tree" -j "$(nproc)" --target larkspan larkspan-graph

# H.264 video from x264enc, which logs only through GStreamer. Not the other
# encoders of Debian 12: OpenH264 writes an error-looking line of its own to
# the terminal at every stop (its files are fine), and gst-libav's MPEG-4
# encoder stamps every frame with no time, so its files hold a few frames and
# seem thousands of seconds long.
"$tree"/larkspan-graph save "$tree"/demo.grf \
  'videotestsrc is-live=true ! video/x-raw,format=I420,width=640,height=480,framerate=25/1
   ! x264enc bitrate=2000 speed-preset=ultrafast tune=zerolatency key-int-max=50 ! h264parse
   ! mpegtsmux name=mux ! filesink name=dump
   audiotestsrc is-live=true ! audioconvert ! audioresample ! voaacenc ! aacparse ! queue ! mux.'

[ -f "$tree"/Larkspan.ini ] || cat > "$tree"/Larkspan.ini <<INI
[System]
Port=$port
[Graph]
FileName=demo.grf
INI

# listening PID PORT: PID holds a listening TCP socket on PORT (not some other
# program that has the port) and a connection to it is taken.
listening() {
  local pid=$1 hex inode
  hex=$(printf ':%04X' "$2")
  for inode in $(awk -v port="$hex" 'substr($2, length($2) - 4) == port && $4 == "0A" { print $10 }' \
                   /proc/net/tcp /proc/net/tcp6 2>/dev/null); do
    if find "/proc/$pid/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q .; then
      timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$2" 2>/dev/null && return 0
    fi
  done
  return 1
}

log="$tree/demo.log"
# The server's log goes to the terminal and to $log, where its reason to stop is found.
"$tree"/larkspan 2> >(tee "$log" >&2) &
server=$!
# A background job ignores Ctrl-C: it is passed on as SIGTERM, which ends the
# server as Exit does.
trap 'kill -TERM "$server" 2>/dev/null || true' INT TERM

up=0
for _ in $(seq 1 300); do
  if ! kill -0 "$server" 2>/dev/null; then
    status=0
    wait "$server" || status=$?
    sleep 0.2  # the log's last lines through tee
    why=$(grep -m1 'Start-up stopped' "$log" || true)
    echo "Larkspan is not listening on port $port: ${why:-it ended with status $status}" >&2
    exit $((status == 0 ? 1 : status))
  fi
  if listening "$server" "$port"; then
    up=1
    break
  fi
  sleep 0.1
done
if [ $up -eq 0 ]; then
  echo "Larkspan is not listening on port $port after 30 s; stopping it" >&2
  kill -TERM "$server" 2>/dev/null || true
  wait "$server" || true
  exit 1
fi

out="$PWD/demo-recording.ts"
cat <<TXT
Larkspan is listening on port $port. In another terminal, record ten seconds and play them back:
  printf 'START |1|demo|$out|x|\n' | nc -q1 localhost $port
  sleep 10; printf 'GET_SIZE\nSTOP\n' | nc -q1 localhost $port
  gst-discoverer-1.0 $out; gst-play-1.0 $out
TXT
status=0
wait "$server" || status=$?
# A signal interrupts the wait before the server has ended: wait for its end.
while kill -0 "$server" 2>/dev/null; do
  wait "$server" || status=$?
done
exit $status
