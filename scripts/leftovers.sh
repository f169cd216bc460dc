#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What a test run left on this machine, as scripts/test.sh ends with it:
#
#   scripts/leftovers.sh begin LIST
#   scripts/leftovers.sh end RUN LIST [EXCEPT]
#
# begin writes to LIST what is at the top of /tmp, /var/tmp and /dev/shm (or
# of the directories LARKSPAN_LEFTOVER_DIRS names) before the run. end names
# every process whose environment holds LARKSPAN_TEST_RUN=RUN (the tests of
# one run carry it; nothing else does) with its command line and its
# LARKSPAN_TEST (the tests its test program ran), and ends it: SIGTERM, then
# SIGKILL after a second. It then names what is at the top of those
# directories and not in LIST, but EXCEPT (the run's own temporary
# directory): the tests write only below their temporary directories. Exit
# status 1 when a process was left, else 0 (a new file may be another
# program's: the machine is not the run's alone).
set -euo pipefail
export LC_ALL=C  # one order for sort and comm

read -r -a tops <<<"${LARKSPAN_LEFTOVER_DIRS:-/tmp /var/tmp /dev/shm}"
# entries: what is at the top of the directories, one a line.
entries() {
  local top
  for top in "${tops[@]}"; do
    [ -d "$top" ] && find "$top" -mindepth 1 -maxdepth 1 2>/dev/null || true
  done | sort
}

usage() {
  echo "usage: scripts/leftovers.sh begin LIST | end RUN LIST [EXCEPT]" >&2
  exit 2
}
case ${1:-} in
  begin) [ $# -eq 2 ] || usage; entries >"$2"; exit 0 ;;
  end) [ $# -ge 3 ] && [ -n "$2" ] || usage ;;
  *) usage ;;
esac
run=$2 list=$3 except=${4:-}

# env_of PID NAME: the value of NAME in PID's environment (empty if unset
# or unreadable).
env_of() {
  { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | sed -n "s/^$2=//p" | head -n 1
}

left=()
# One grep reads every environment; a process is looked at more closely
# only when it carries the mark.
while IFS= read -r file; do
  dir=${file%/environ}
  pid=${dir#/proc/}
  [ "$pid" != $$ ] || continue
  state=$(awk '{ sub(/^.*\) /, ""); print $1 }' "$dir/stat" 2>/dev/null || echo Z)
  [ "$state" != Z ] || continue
  test=$(env_of "$pid" LARKSPAN_TEST)
  command=$({ tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null | cut -c 1-160)
  echo "== leftover process $pid ($command) of test ${test:-(not named)}: ended"
  left+=("$pid")
done < <(grep -lzxF "LARKSPAN_TEST_RUN=$run" /proc/[0-9]*/environ 2>/dev/null || true)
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

# At most 10 named: on a shared machine the rest is likely other programs'.
new=()
while IFS= read -r path; do
  [ -z "$except" ] || [ "$path" != "${except%/}" ] || continue
  new+=("$path")
done < <(entries | comm -13 "$list" -)
for path in "${new[@]:0:10}"; do
  echo "== leftover file $path: made during the run, outside the tests' temporary directory"
done
[ ${#new[@]} -le 10 ] || echo "== and $((${#new[@]} - 10)) more files made during the run"

[ ${#left[@]} -eq 0 ]
