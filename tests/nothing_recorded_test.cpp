// SPDX-License-Identifier: GPL-2.0-or-later
// A START after which nothing records into the scheduler's file: answered OK
// as always, so the log says it, once, with the file and the cause, beside
// the lines that name the failing code.
#include "tests/support/GraphFile.h"
#include "tests/support/MainFixture.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

using namespace larkspan::test;

namespace {

struct NothingRecordedCase {
    const char* name;
    const char* description;  // nullptr: no graph file
    const char* file;         // the file asked for, in the test's directory
    const char* cause;        // what the line says after the file
};

void PrintTo(const NothingRecordedCase& c, std::ostream* out)
{
    *out << c.name;
}

const NothingRecordedCase kNothingRecorded[] = {
    {"AMissingDevice", "v4l2src device=/dev/video-none ! filesink name=dump", "rec.raw",
     ": the graph did not run (Cannot identify device '/dev/video-none'"},
    {"AWriterThatCannotOpenItsFile", "videotestsrc ! filesink name=dump", "missing/rec.raw",
     ": the graph did not run (Could not open file "},
    {"NoGraphLoaded", nullptr, "rec.raw", ": no graph is loaded (\""},
};

class NothingRecorded : public ::testing::TestWithParam<NothingRecordedCase> {};

TEST_KIND(NothingRecorded, unit);
TEST_P(NothingRecorded, TheLogSaysSoWithTheFileAndTheCause)
{
    const NothingRecordedCase& c = GetParam();
    TempDir dir;
    if (c.description)
        SaveGraph(dir / "rec.grf", c.description);
    MainFixture fixture("[Graph]\nFileName=" + (dir / "rec.grf") + "\n");
    const std::string file = dir / c.file;
    fixture->StoreAndStart("5", file);
    const std::vector<std::string> lines = fixture.NewLogLines("Nothing is recording into ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Nothing is recording into " + file + c.cause, 0), 0u) << lines[0];
    fixture->SyncStop();
}

INSTANTIATE_TEST_SUITE_P(Cases, NothingRecorded, ::testing::ValuesIn(kNothingRecorded),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(NothingRecordedLine, unit);
TEST(NothingRecordedLine, IsNotAddedWhenTheRecordingRuns)
{
    TempDir dir;
    SaveGraph(dir / "rec.grf", "videotestsrc is-live=true ! video/x-raw,width=16,height=16 ! filesink name=dump");
    MainFixture fixture("[Graph]\nFileName=" + (dir / "rec.grf") + "\n");
    fixture->StoreAndStart("5", dir / "rec.raw");
    EXPECT_TRUE(fixture.NewLogLines("Nothing is recording into ").empty());
    fixture->SyncStop();
}

}  // namespace
