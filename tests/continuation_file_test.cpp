// SPDX-License-Identifier: GPL-2.0-or-later
// Where a recording goes on after its source failed: the name of the file
// beside the first, and whether the first can be appended to.
#include "platform/recording/ContinuationFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

using namespace larkspan::test;

namespace {

// Covers the naming, recognition and reservation of continuation files. ContinuationName is
// checked as a plain text mapping over a table of cases, while HoldsMpegTs and ReserveContinuation
// work on real files in a TempDir made for each test. A reservation creates the file it names, so
// repeated calls move on to higher numbers.
struct ContinuationNameCase {
    const char* first;
    int number;
    const char* expected;
};

TEST_KIND(ContinuationFile, unit);
TEST(ContinuationFile, TheNumberGoesBeforeTheLastExtensionOfTheFilesOwnName)
{
    // A dot counts as the start of an extension only inside the file's own name and not as its
    // first character: "/rec.d/show" and "/rec/.hidden" both get "-2" at the very end.
    const ContinuationNameCase cases[] = {
        {"/rec/show.ts", 2, "/rec/show-2.ts"},
        {"/rec/show.part.mkv", 3, "/rec/show.part-3.mkv"},
        {"/rec/show", 2, "/rec/show-2"},
        {"/rec.d/show", 2, "/rec.d/show-2"},
        {"/rec/.hidden", 2, "/rec/.hidden-2"},
        {"show.mp4", 10, "show-10.mp4"},
    };
    for (const ContinuationNameCase& c : cases)
        EXPECT_EQ(ContinuationName(c.first, c.number), c.expected) << c.first;
}

TEST(ContinuationFile, MpegTsIsKnownByItsSyncBytes)
{
    TempDir dir;
    // One 188-byte packet: the sync byte 0x47, then 187 filler bytes that never equal it.
    const std::string packet = std::string(1, '\x47') + std::string(187, '\x11');
    WriteFile(dir / "ts", packet + packet + packet);
    // The second packet stops after 50 bytes, but its sync byte at offset 188 is present.
    WriteFile(dir / "cut", packet + packet.substr(0, 50));
    WriteFile(dir / "mkv", std::string("\x1a\x45\xdf\xa3") + std::string(600, '\0'));
    WriteFile(dir / "short", packet.substr(0, 100));
    // The extra byte moves the second sync byte from offset 188 to 189.
    WriteFile(dir / "shifted", packet + "x" + packet);
    EXPECT_TRUE(HoldsMpegTs(dir / "ts"));
    EXPECT_TRUE(HoldsMpegTs(dir / "cut"));
    EXPECT_FALSE(HoldsMpegTs(dir / "mkv"));
    EXPECT_FALSE(HoldsMpegTs(dir / "short"));
    EXPECT_FALSE(HoldsMpegTs(dir / "shifted"));
    EXPECT_FALSE(HoldsMpegTs(dir / "missing"));
}

TEST(ContinuationFile, TheFirstFreeNameIsMadeAndNoFileIsTouched)
{
    TempDir dir;
    const std::string first = dir / "show.mkv";
    WriteFile(dir / "show-2.mkv", "the user's own");
    // An empty file occupies its name too, so the search from 2 ends at 4.
    WriteFile(dir / "show-3.mkv", "");
    std::string error;
    const auto next = ReserveContinuation(first, 2, error);
    ASSERT_TRUE(next) << error;
    EXPECT_EQ(*next, dir / "show-4.mkv");
    EXPECT_EQ(ReadFile(dir / "show-2.mkv"), "the user's own");
    EXPECT_EQ(ReadFile(dir / "show-3.mkv"), "");
    EXPECT_EQ(ReadFile(*next), "");
    // Made: the next one asked for is past it.
    EXPECT_EQ(ReserveContinuation(first, 2, error).value_or(""), dir / "show-5.mkv");
}

TEST(ContinuationFile, ADirectoryThatIsGoneGivesTheReason)
{
    TempDir dir;
    std::string error;
    EXPECT_FALSE(ReserveContinuation(dir / "gone/show.mkv", 2, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
