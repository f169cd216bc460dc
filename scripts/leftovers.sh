#!/usr/bin/env bash
# What a test run left on this machine, as scripts/test.sh ends with it:
#
#   scripts/leftovers.sh RUN STAMP [EXCEPT]
#
# Every process whose environment holds LARKSPAN_TEST_RUN=RUN (the tests of
# one run carry it; nothing else does) is named with its command line and
# its LARKSPAN_TEST (the tests its test program ran), and ended: SIGTERM,
# then SIGKILL after a second. Every file or directory made or changed
# since STAMP (a file made when the run began) at the top of /tmp, /var/tmp
# and /dev/shm (or of the directories LARKSPAN_LEFTOVER_DIRS names), but
# EXCEPT (the run's own temporary directory), is named:
# the tests write only below their temporary directories. Exit status 1
# when a process was left, else 0 (a file may be another program's: this
# machine is not the run's alone).
set -euo pipefail

if [ $# -lt 2 ] || [ -z "$1" ]; then
  echo "usage: scripts/leftovers.sh RUN STAMP [EXCEPT]" >&2
  exit 2
fi
run=$1 stamp=$2 except=${3:-}

# env_of PID NAME: the value of NAME in PID's environment (empty if unset
# or unreadable).
env_of() {
  { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | sed -n "s/^$2=//p" | head -n 1
}

left=()
for dir in /proc/[0-9]*; do
  pid=${dir#/proc/}
  [ "$pid" != $$ ] || continue
  [ "$(env_of "$pid" LARKSPAN_TEST_RUN)" = "$run" ] || continue
  state=$(awk '{ sub(/^.*\) /, ""); print $1 }' "$dir/stat" 2>/dev/null || echo Z)
  [ "$state" != Z ] || continue
  test=$(env_of "$pid" LARKSPAN_TEST)
  command=$({ tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null | cut -c 1-160)
  echo "== leftover process $pid ($command) of test ${test:-(not named)}: ended"
  left+=("$pid")
done
if [ ${#left[@]} -gt 0 ]; then
  kill -TERM "${left[@]}" 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    alive=()
    for pid in "${left[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
    [ ${#alive[@]} -gt 0 ] || break
    sleep 0.1
  done
  [ ${#alive[@]} -eq 0 ] || kill -KILL "${alive[@]}" 2>/dev/null || true
fi

read -r -a tops <<<"${LARKSPAN_LEFTOVER_DIRS:-/tmp /var/tmp /dev/shm}"
for top in "${tops[@]}"; do
  [ -d "$top" ] || continue
  while IFS= read -r -d '' path; do
    [ -z "$except" ] || [ "$path" != "${except%/}" ] || continue
    echo "== leftover file $path: made or changed during the run, outside the tests' temporary directory"
  done < <(find "$top" -mindepth 1 -maxdepth 1 -newer "$stamp" -print0 2>/dev/null)
done

[ ${#left[@]} -eq 0 ]
