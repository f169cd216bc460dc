// SPDX-License-Identifier: GPL-2.0-or-later
// larkspan-graph try run as an operator runs it: a live picture recorded and
// read back, a graph whose source is missing, a graph with no writer, and the
// command lines it refuses.
#include "tests/support/FileSize.h"
#include "tests/support/GraphFile.h"
#include "tests/support/LogLines.h"
#include "tests/support/MediaFile.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace larkspan::test;

namespace {

// The line of out that starts with prefix, without it; empty when none does.
std::string LineAfter(const std::string& out, const std::string& prefix)
{
    // The first match wins: "Bytes: 512" with the prefix "Bytes: " gives "512". A line that ends
    // right after the prefix gives the same empty result as no line at all.
    for (const std::string& line : TextLines(out))
        if (line.starts_with(prefix))
            return line.substr(prefix.size());
    return {};
}

// Gives each test its own directory, which holds the graph and, where the test asks for one, the
// recording.
class GraphTry : public ::testing::Test {
protected:
    // Stores description under the fixed name try.grf and returns the path, so the call can stand
    // directly in the tool's argument list. A test has one such graph at a time.
    std::string Graph(const std::string& description)
    {
        const std::string path = dir / "try.grf";
        SaveGraph(path, description);
        return path;
    }

    TempDir dir;
};

TEST_KIND(GraphTry, system);
TEST_F(GraphTry, ALivePictureIntoMatroskaReportsItsBytesStreamAndDuration)
{
    const std::string out = dir / "take.mkv";
    const ProgramOutput result = RunGraphTool({"try", Graph(kLiveMkvGraph), "2", "--out", out});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The tool has exited by now, so the file's size is final and must equal the reported number
    // exactly.
    EXPECT_EQ(LineAfter(result.out, "Bytes: "), std::to_string(FileSize(out))) << result.out;
    // Without this, a report of 0 bytes for an empty file would pass the comparison above.
    EXPECT_GT(FileSize(out), 0);
    EXPECT_EQ(LineAfter(result.out, "Stream 1: "), "video: video/x-h264, 160x120") << result.out;
    // LineAfter gives an empty string when no line matches, so this says that only one stream was
    // reported.
    EXPECT_EQ(LineAfter(result.out, "Stream 2: "), "") << result.out;
    // Stopped as STOP stops, with end-of-stream: Matroska then has its duration.
    const std::string duration = LineAfter(result.out, "Duration: ");
    // Must stop the test here, because std::stod throws on an empty string.
    ASSERT_FALSE(duration.empty()) << result.out;
    EXPECT_NEAR(std::stod(duration), 2.0, kDurationSlack) << result.out;
    // Measured from the file as well, so a right figure in the report cannot hide a file that
    // lacks its duration.
    EXPECT_NEAR(MediaDurationSeconds(out), 2.0, kDurationSlack);
}

TEST_F(GraphTry, WithoutOutItRecordsIntoATemporaryDirectoryThatIsRemovedAfterwards)
{
    const ProgramOutput result = RunGraphTool({"try", Graph(kLiveTsGraph), "1"});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::string recording = LineAfter(result.out, "Recording " + dir / "try.grf into ");
    // Cuts the file name out of the line: "/tmp/x/recording for 1.00 s" becomes
    // "/tmp/x/recording".
    const std::string file = recording.substr(0, recording.find(" for 1.00 s"));
    ASSERT_TRUE(file.ends_with("/recording")) << result.out;
    // Looks at the directory, not just the recording in it: deleting the file alone would not be
    // enough.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path())) << file;
    // 19 is the length of "video: video/x-h264"; whatever follows the media type is not compared.
    EXPECT_EQ(LineAfter(result.out, "Stream 1: ").substr(0, 19), "video: video/x-h264") << result.out;
}

// One graph that try must fail on. Every entry of saysInErr has to appear somewhere in standard
// error, in any order.
struct TryFailure {
    const char* name;
    std::string description;
    std::string out;                     // --out, in the test's directory
    std::vector<std::string> saysInErr;  // what the error output names
};

// A source that cannot open its device, a graph that writes nothing, and a sink whose directory
// "none" does not exist. v4l2src0 is the name GStreamer gives an unnamed element: its type and a
// counter, which starts at 0 because each run is a new process.
const TryFailure kTryFailures[] = {
    {"MissingDevice",
     "v4l2src device=/dev/video99 ! videoconvert ! jpegenc ! matroskamux ! filesink name=dump",
     "take.mkv",
     {"the graph did not run: /GstPipeline:", "/GstV4l2Src:v4l2src0: ", "/dev/video99"}},
    {"NoWriter", "videotestsrc ! fakesink", "take.mkv", {"Could not find dump filter!", "the server would record nothing"}},
    {"UnwritableFile",
     "videotestsrc is-live=true ! jpegenc ! matroskamux ! filesink name=dump",
     "none/take.mkv",
     {"the graph did not run: /GstPipeline:", "/GstFileSink:dump: ", "DIR/none/take.mkv"}},
};

class GraphTryFails : public ::testing::TestWithParam<TryFailure> {};

TEST_KIND(GraphTryFails, system);
TEST_P(GraphTryFails, NamesTheElementAndTheCauseWithStatus1)
{
    const TryFailure& c = GetParam();
    TempDir dir;
    SaveGraph(dir / "try.grf", c.description);

    const ProgramOutput result = RunGraphTool({"try", dir / "try.grf", "1", "--out", dir / c.out});

    EXPECT_EQ(result.status, 1) << result.out << result.err;
    for (std::string part : c.saysInErr) {
        if (part.starts_with("DIR/"))
            part = dir.Path() + part.substr(4);
        EXPECT_TRUE(Has(result.err, part)) << part << "\nin:\n" << result.err;
    }
    // A failed run must not report streams as if something had been recorded.
    EXPECT_FALSE(Has(result.out, "Stream 1")) << result.out;
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Graphs, GraphTryFails, ::testing::ValuesIn(kTryFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(GraphTryCommandLine, system);
TEST(GraphTryCommandLine, RefusesWhatItCannotUseWithStatus2)
{
    // In order: no graph, a time of zero, a time that is not a number, --out without its value,
    // and one argument too many.
    const std::vector<std::vector<std::string>> lines = {
        {"try"}, {"try", "a.grf", "0"}, {"try", "a.grf", "five"}, {"try", "a.grf", "--out"}, {"try", "a.grf", "1", "2"},
    };
    for (const auto& args : lines) {
        const ProgramOutput result = RunGraphTool(args);
        EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args) << result.err;
    }
}

}  // namespace
