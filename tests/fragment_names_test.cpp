// SPDX-License-Identifier: GPL-2.0-or-later
// Writers that split a recording name each fragment after the scheduler's
// name: splitmuxsink's first fragment gets the name and fragment n the name
// and ".n"; hlssink2's every fragment the name and ".n". No fragment
// overwrites or deletes another, and a '%' in the name is taken as it stands.
#include "tests/support/MediaFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

struct SplitCase {
    const char* name;
    std::string writer;     // the graph's end, fed H.264; <dir> is the graph's directory
    bool firstIsTheName;    // the first fragment is named exactly as the scheduler said
};

const SplitCase kSplitters[] = {
    {"SplitMux", "h264parse ! splitmuxsink name=dump muxer-factory=mpegtsmux max-size-time=500000000", true},
    {"Hls", "h264parse ! hlssink2 name=dump target-duration=1 max-files=2 playlist-location=<dir>p.m3u8", false},
};

// writer with "<dir>" replaced by dir (no std::regex: its inlined code trips
// GCC 12's false maybe-uninitialized in the sanitizer build).
std::string WithDirectory(std::string writer, const std::string& dir)
{
    if (const auto at = writer.find("<dir>"); at != std::string::npos)
        writer.replace(at, 5, dir);
    return writer;
}

class SplitRecording : public ::testing::TestWithParam<SplitCase> {};

TEST_KIND(SplitRecording, system);
TEST_P(SplitRecording, GivesEveryFragmentItsOwnNameStartingWithTheSchedulersName)
{
    TempDir graphDir, out;
    SaveGraph(graphDir / "rec.grf",
              "videotestsrc is-live=true ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 "
              "! openh264enc gop-size=5 ! " +
                  WithDirectory(GetParam().writer, graphDir.Path()));
    ServerProcess server("[Graph]\nFileName=" + (graphDir / "rec.grf") + "\n");
    Client c(server.Port());
    const std::string name = out / "50% show.ts";
    ASSERT_EQ(c.Command("START |5|x|" + name + "|y|"), "OK");
    // hlssink2 keeps the newest max-files fragments: the third's arrival
    // leaves the second and third.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(name + ".3"); }, 60s)) << server.Log();
    EXPECT_EQ(c.Command("STOP"), "OK");
    for (const auto& entry : fs::directory_iterator(out.Path())) {
        const std::string file = entry.path().string();
        EXPECT_TRUE(file.starts_with(name)) << file;
        EXPECT_GT(FileSize(file), 0) << file;
    }
    if (GetParam().firstIsTheName) {
        EXPECT_GT(FileSize(name), 0);
    }
    // hlssink2 deleted the oldest fragments it wrote: their names were theirs.
    EXPECT_GT(FileSize(name + ".3"), 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, SplitRecording, ::testing::ValuesIn(kSplitters),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
