// Reading back what a recording wrote, as a player would.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

// The file's duration in seconds as GStreamer's discoverer reads it; a
// negative value when the file cannot be read or has no duration.
double MediaDurationSeconds(const std::string& path);

// What an independent reader (ffprobe) finds in a file.
struct ProbedMedia {
    bool video = false;     // a video stream
    double duration = -1;   // seconds; negative when it tells none
};
ProbedMedia ProbeMedia(const std::string& path);

// The file's size in bytes; -1 when it does not exist.
std::int64_t FileSize(const std::string& path);

// Waits until the file holds at least atLeast bytes; false after timeout.
bool WaitForFileSize(const std::string& path, std::int64_t atLeast, std::chrono::milliseconds timeout);

// Writes a graph file with larkspan-graph save; throws on failure.
void SaveGraph(const std::string& graphFile, const std::string& description);

// Runs a program with arguments (no shell); returns its exit status, with its
// standard output in *out when given.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace larkspan::test
