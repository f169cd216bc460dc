// SPDX-License-Identifier: GPL-2.0-or-later
// The demo graph's description: a live 640x480 test picture in H.264 and a
// test tone in AAC, in MPEG-TS, written by the sink named dump.
#pragma once

#include <string>

inline const std::string kDemoGraph =
    "videotestsrc is-live=true ! video/x-raw,format=I420,width=640,height=480,framerate=25/1 ! openh264enc "
    "! mpegtsmux name=mux ! filesink name=dump "
    "audiotestsrc is-live=true ! audioconvert ! audioresample ! voaacenc ! aacparse ! queue ! mux.";
