// SPDX-License-Identifier: GPL-2.0-or-later
// The size query: the dump filter's own count while it can give one, else the
// first entry on disk that matches the path; UseFilterSize remembers a failure
// until the next load.
#include "app/Main.h"
#include "tests/support/GraphHelpers.h"
#include "tests/support/MainFixture.h"
#include "tests/support/MediaFile.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace larkspan::test;

namespace {

class RecordedSizeTest : public ::testing::Test {
protected:
    // Loads description as the graph and records into out / name until the
    // file holds some bytes.
    void RecordFrom(const std::string& description, const std::string& name)
    {
        SaveGraph(dir / "g.grf", description);
        form->FileName = dir / "g.grf";
        form->LoadGraph();
        form->StoreAndStart("1", out / name);
    }

    MainFixture form;
    TempDir dir, out;
};

TEST_KIND(RecordedSizeTest, unit);
TEST_F(RecordedSizeTest, TheDumpFiltersCountWinsOverThePath)
{
    RecordFrom(kLiveTsGraph, "a.ts");
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->GetRecordedSize("") > 20000; }, std::chrono::seconds(20)));
    EXPECT_TRUE(form->UseFilterSize);
    // The path is not looked at while the filter answers.
    WriteFile(out / "other", std::string(5, 'x'));
    EXPECT_GT(form->GetRecordedSize(out / "other"), 5);
    form->StopRecording();
    EXPECT_EQ(form->GetRecordedSize(out / "other"), FileSize(out / "a.ts"));
}

TEST_F(RecordedSizeTest, AWriterWithoutCountFallsBackToTheFileAtTheFirstQuery)
{
    // splitmuxsink writes files but has no sink pad of its own to ask.
    RecordFrom("videotestsrc is-live=true ! video/x-raw,width=160,height=120 ! jpegenc ! "
               "splitmuxsink name=dump muxer-factory=matroskamux",
               "part.mkv");
    WriteFile(out / "known", std::string(1234, 'x'));
    EXPECT_TRUE(form->UseFilterSize);
    EXPECT_EQ(form->GetRecordedSize(out / "known"), 1234);
    EXPECT_FALSE(form->UseFilterSize);
    // Until the next load the file system answers.
    EXPECT_EQ(form->GetRecordedSize(out / "missing"), 0);
    form->StopRecording();
    form->LoadGraph();
    EXPECT_TRUE(form->UseFilterSize);
}

TEST_F(RecordedSizeTest, AfterUnloadTheFileSystemAnswers)
{
    RecordFrom(kLiveTsGraph, "a.ts");
    ASSERT_TRUE(ProcessEventsUntil([&] { return form->GetRecordedSize("") > 20000; }, std::chrono::seconds(20)));
    form->StopRecording();
    form->UnloadGraph();
    EXPECT_EQ(form->GetRecordedSize(out / "a.ts"), FileSize(out / "a.ts"));
    EXPECT_FALSE(form->UseFilterSize);
}

// With no graph ever loaded, every query asks the file system.
struct PathCase {
    const char* name;
    std::string path;  // relative to the test's directory, "" for the empty path
    std::int64_t size;
};

class FileSystemSizes : public ::testing::TestWithParam<PathCase> {};

TEST_KIND(FileSystemSizes, unit);
TEST_P(FileSystemSizes, AreTheFirstMatchingEntrys)
{
    MainFixture form;
    TempDir out;
    WriteFile(out / "b.ts", std::string(300, 'b'));
    WriteFile(out / "c.ts", std::string(400, 'c'));
    std::filesystem::create_directory(out / "dir");
    WriteFile(out / "big.ts", "");
    ASSERT_EQ(::truncate((out / "big.ts").c_str(), 5368709123LL), 0);  // sparse, over 4 GiB
    const std::string path = GetParam().path.empty() ? "" : out / GetParam().path;
    EXPECT_FALSE(form->UseFilterSize);
    EXPECT_EQ(form->GetRecordedSize(path), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Paths, FileSystemSizes,
                         ::testing::Values(PathCase{"File", "c.ts", 400}, PathCase{"Missing", "none.ts", 0},
                                           PathCase{"Empty", "", 0}, PathCase{"Directory", "dir", 0},
                                           PathCase{"Star", "?.ts", 300}, PathCase{"Wildcards", "c*", 400},
                                           PathCase{"OverFourGiB", "big.ts", 5368709123LL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
