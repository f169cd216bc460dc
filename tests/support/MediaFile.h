// SPDX-License-Identifier: GPL-2.0-or-later
// Reading back what a recording wrote, as a player would: its duration by
// GStreamer's discoverer, its streams by an independent reader (ffprobe).
// The live test graphs that make such files are here too.
#pragma once

// The helpers these tests use with a probe: a file's size, graph files,
// other programs.
#include "tests/support/FileSize.h"
#include "tests/support/GraphFile.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace larkspan::test {

// A live test picture encoded to H.264 in MPEG-TS: cheap, playable, and
// complete even when cut off.
inline const std::string kLiveTsGraph =
    "videotestsrc is-live=true ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 "
    "! openh264enc ! mpegtsmux ! filesink name=dump";

// The same picture in Matroska, which lacks its duration unless drained.
inline const std::string kLiveMkvGraph =
    "videotestsrc is-live=true ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 "
    "! openh264enc ! h264parse ! matroskamux ! filesink name=dump";

// A couple of seconds of the live graphs and the live sources: a take that
// a test records before its STOP.
constexpr std::int64_t kTakeBytes = 40000;

// ffprobe's duration against the time between the command that began a
// file and the one that ended it: the start-up (connecting, the first key
// frame) and the end are not exact.
constexpr double kDurationSlack = 1.5;

// What the clock says of a take, measured around it rather than at one
// moment: at least `atLeast` seconds were surely recorded (from data seen
// flowing to the end being asked for), at most `atMost` could have been
// (from the start being asked for to the end being done). On a loaded
// machine the two differ by the start-up and the stop, which one moment
// would count on one side only.
struct TakeSpan {
    double atLeast = 0;
    double atMost = 0;
};

// A file's duration lies within the span, give or take `slack`; the
// message names all three when it does not.
::testing::AssertionResult DurationWithin(double duration, const TakeSpan& span, double slack = kDurationSlack);

// The file's duration in seconds as GStreamer's discoverer reads it; a
// negative value when the file cannot be read or has no duration.
double MediaDurationSeconds(const std::string& path);

// What an independent reader (ffprobe) finds in a file.
struct ProbedMedia {
    bool video = false;     // a video stream
    double duration = -1;   // seconds; negative when it tells none
};
ProbedMedia ProbeMedia(const std::string& path);

}  // namespace larkspan::test
