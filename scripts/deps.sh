#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian 12 packages Larkspan needs to build, run and test,
# skipping those already present. Uses sudo when not run as root.
set -euo pipefail

packages=(
  # build (Ninja and ccache make the test command's builds and rebuilds quicker)
  cmake make ninja-build ccache g++ pkg-config
  qt6-base-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgsf-1-dev libsystemd-dev
  libgtest-dev libgmock-dev libx11-dev
  # run: the elements of the demo graph and the players to check a recording
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-plugins-base-apps qt6-qpa-plugins
  # test: a scheduler's view, a desktop with a tray host, fuzzing, an independent
  # reader of recordings (ffprobe), a decoder for the graphs that decode a network stream
  ffmpeg gstreamer1.0-libav netcat-openbsd xvfb trayer xdotool x11-utils clang libclang-rt-14-dev
  # the ALSA source of the capture-card examples (their check in tests/examples_test)
  gstreamer1.0-alsa
  # the desktop tests' screenshots (LARKSPAN_SCREENSHOT_DIR)
  imagemagick
  # the tray tests: a private session bus, and Xfce's panel as a real StatusNotifierItem host
  dbus-daemon xfce4-panel
  # the package test: Debian's package checker, and the reader of manual pages
  lintian man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
