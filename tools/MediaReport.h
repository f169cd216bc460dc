// SPDX-License-Identifier: GPL-2.0-or-later
// What a recorded file holds, read back as a player would (GStreamer's
// discoverer): for larkspan-graph try.
#pragma once

#include <string>
#include <vector>

struct TMediaReport {
    bool read = false;                 // the discoverer could read the file
    std::string error;                 // why not, when read is false
    double durationSeconds = -1;       // negative when the file tells none
    std::vector<std::string> streams;  // "video: video/x-h264, 160x120", one per stream
};

// Reads path, for at most 10 s.
TMediaReport ReadMedia(const std::string& path);
