// SPDX-License-Identifier: GPL-2.0-or-later
// STOP latency per source kind: for each kind of source (live, not live as
// fast as it reads, not live paced by a clock, the paced one in Matroska),
// rounds of START, a short recording, STOP, timed from STOP to its OK on the
// real server, alternating with gst-launch-1.0 -e on the same description
// timed from SIGINT to its exit. Every file is read back. It prints the
// median and worst per side and whether the server's median is within
// max(2x gst-launch's, 100 ms); it asserts nothing. A STOP not answered
// within 30 s counts as a failed round, and the server is replaced.
#pragma once

#include <chrono>

struct StopLatencyOptions {
    int rounds = 5;
    std::chrono::milliseconds recordFor{1500};  // from the file's first byte to STOP
};

void MeasureStopLatency(const StopLatencyOptions& options);
