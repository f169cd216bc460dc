#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package as a user installs it: built with CPack from a build
# directory (configured for /usr, the default), installed on this machine
# with dpkg, checked, and purged again. Checks the configuration's owner and
# mode (it holds the Girder password), the service user's groups, both
# systemd units as systemd-analyze reads them and the INI the single unit
# names, a graph found in /etc/larkspan/ however the server is started, the
# manual pages as man renders them, the licence, and lintian's errors.
# Needs root (CI runs it as root); exit status 77 (skipped) otherwise. Each
# program it starts has 30 s, so a hang fails a check by name.
# It changes the machine while it runs (a package, a system user and group
# it removes again); ctest runs it only as scripts/test.sh's package stage.
set -euo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg >/dev/null && command -v systemd-analyze >/dev/null || skip "no dpkg or systemd-analyze"
if dpkg-query -W -f='${Status}' larkspan 2>/dev/null | grep -q 'install ok installed'; then
  skip "a larkspan package is installed already; this test would replace it"
fi
if grep -Eq '^LARKSPAN_(SANITIZE|TSAN):BOOL=ON' "$build/CMakeCache.txt"; then
  skip "a sanitizer build; the package comes from the normal build"
fi
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /usr ] || skip "$build installs to $prefix; the package wants -DCMAKE_INSTALL_PREFIX=/usr"

failures=0
check() {  # check WHAT COMMAND...: runs COMMAND, counts a failure with WHAT
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

work=$(mktemp -d)
# A purge keeps the service user, as it should for a user's machine; the
# test takes away what it made, so that the machine is left as found.
had_user=$(getent passwd larkspan || true)
had_group=$(getent group larkspan || true)
cleanup() {
  dpkg --purge larkspan >/dev/null 2>&1 || true
  [ -n "$had_user" ] || ! getent passwd larkspan >/dev/null || userdel larkspan >/dev/null 2>&1 || true
  [ -n "$had_group" ] || ! getent group larkspan >/dev/null || groupdel larkspan >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/larkspan_*.deb)
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }

ini=/etc/larkspan/Larkspan.ini
check "$ini is root:larkspan 640" [ "$(stat -c '%U:%G %a' "$ini")" = "root:larkspan 640" ]
check "the program reads it through its link" [ "$(readlink /usr/lib/larkspan/Larkspan.ini)" = "$ini" ]
in_group() { id -nG larkspan | tr ' ' '\n' | grep -qx "$1"; }
for group in video audio render; do
  if getent group "$group" >/dev/null; then
    check "larkspan is in $group" in_group "$group"
  else
    echo "note: no group $group on this machine"
  fi
done

# The template is verified through an instance of it, as systemd loads it.
mkdir "$work/units"
cp /usr/lib/systemd/system/larkspan.service "$work/units/"
cp /usr/lib/systemd/system/larkspan@.service "$work/units/larkspan@tuner1.service"
for unit in larkspan.service larkspan@tuner1.service; do
  if systemd-analyze verify --man=no "$work/units/$unit" >"$work/verify.log" 2>&1 && ! grep -q . "$work/verify.log"; then
    echo "ok: systemd-analyze verify $unit"
  else
    echo "FAILED: systemd-analyze verify $unit"; cat "$work/verify.log"; failures=$((failures + 1))
  fi
done
check "larkspan@tuner1 reads /etc/larkspan/tuner1.ini" \
  grep -qx 'ExecStart=/usr/lib/larkspan/larkspan --ini /etc/larkspan/%i.ini' "$work/units/larkspan@tuner1.service"
for unit in larkspan.service larkspan@tuner1.service; do
  check "$unit waits for READY" grep -qx 'Type=notify' "$work/units/$unit"
  check "$unit restarts a hung server" grep -qx 'WatchdogSec=30' "$work/units/$unit"
done

check "larkspan.service reads $ini" \
  grep -qx "ExecStart=/usr/lib/larkspan/larkspan --ini $ini" "$work/units/larkspan.service"

# A relative FileName is found in /etc/larkspan/: by the unit's own command
# line and by a check without --ini, through the link beside the program.
larkspan-graph save /etc/larkspan/package-test.grf 'videotestsrc ! jpegenc ! matroskamux ! filesink name=dump' \
  >/dev/null
sed -i 's/^FileName=$/FileName=package-test.grf/' "$ini"
unit_command=$(sed -n 's/^ExecStart=//p' "$work/units/larkspan.service")
read -r -a unit_words <<<"$unit_command"
check "the unit's command line finds the graph in /etc/larkspan/" \
  grep -qx "$ini: the configuration is good" <(timeout 30 "${unit_words[@]}" --check-config 2>&1)
check "larkspan --check-config finds the graph in /etc/larkspan/" \
  grep -qx "/usr/lib/larkspan/Larkspan.ini: the configuration is good" <(timeout 30 larkspan --check-config 2>&1)
rm -f /etc/larkspan/package-test.grf

# The manual pages: installed, and rendered by man without a warning.
renders() {  # renders PAGE: man -l reads it, says nothing on stderr, and prints its NAME
  local page=$1 out
  out=$(MANWIDTH=80 timeout 30 man --warnings -l "$page" 2>"$work/man.err") && [ ! -s "$work/man.err" ] &&
    grep -q '^NAME' <<<"$out" || { cat "$work/man.err"; return 1; }
}
for page in larkspan larkspan-graph; do
  check "man -l renders $page(1)" renders "/usr/share/man/man1/$page.1.gz"
done
finds() { timeout 30 man -w "$1" >/dev/null; }
check "man finds larkspan(1)" finds larkspan

copyright=/usr/share/doc/larkspan/copyright
check "$copyright says GPL-2.0-or-later" grep -qx 'License: GPL-2+' "$copyright"
check "$copyright names the licence's full text" grep -q '/usr/share/common-licenses/GPL-2' "$copyright"
check "/usr/share/common-licenses/GPL-2 is the source's LICENSE" \
  cmp -s /usr/share/common-licenses/GPL-2 "$source_dir/LICENSE"

if command -v lintian >/dev/null; then
  if lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
    echo "ok: lintian finds no error"
  else
    echo "FAILED: lintian finds errors"; grep '^E:' "$work/lintian.log"; failures=$((failures + 1))
  fi
else
  echo "note: no lintian on this machine (scripts/deps.sh installs it)"
fi

[ "$failures" -eq 0 ]
