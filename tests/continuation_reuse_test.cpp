// SPDX-License-Identifier: GPL-2.0-or-later
// Continuation names that fit the file system, and the empty continuation a
// killed server left: taken again by the next recording of the same file,
// never while a live server holds it, never when it is not one.
#include "platform/recording/ContinuationFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cstring>

using namespace larkspan::test;

namespace {

struct FitCase {
    std::string first;
    int number;
    std::size_t nameMax;
    std::size_t room;
    std::string expected;
    bool shortened;
};

TEST_KIND(ContinuationFit, unit);
TEST(ContinuationFit, ANameTooLongIsCutBeforeItsNumberAtACharactersStart)
{
    const std::string x251(251, 'x');
    const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9";  // three 2-byte characters
    const FitCase cases[] = {
        {"/d/show.mkv", 2, 255, 0, "/d/show-2.mkv", false},
        {"/d/" + x251 + ".mkv", 2, 255, 0, "/d/" + std::string(249, 'x') + "-2.mkv", true},
        {"/d/" + x251 + ".mkv", 10, 255, 0, "/d/" + std::string(248, 'x') + "-10.mkv", true},
        // Room for a fragment's ".4294967295".
        {"/d/" + x251 + ".mkv", 2, 255, 11, "/d/" + std::string(238, 'x') + "-2.mkv", true},
        {"/d/ab" + accents + ".ts", 2, 10, 0, "/d/ab\xC3\xA9-2.ts", true},
        {"/d/" + std::string(255, 'y'), 2, 255, 0, "/d/" + std::string(253, 'y') + "-2", true},
        // The directory's part never counts.
        {"/" + std::string(300, 'd') + "/show.ts", 3, 255, 0, "/" + std::string(300, 'd') + "/show-3.ts", false},
    };
    for (const FitCase& c : cases) {
        const TFittedName fitted = FittedContinuationName(c.first, c.number, c.nameMax, c.room);
        EXPECT_EQ(fitted.name, c.expected) << c.first;
        EXPECT_EQ(fitted.shortened, c.shortened) << c.first;
        if (!c.shortened) {
            EXPECT_EQ(fitted.name, ContinuationName(c.first, c.number));
        }
    }
}

// What is at "rec-2.mkv" when the recording of "rec.mkv" needs a continuation.
struct LeftCase {
    const char* name;
    std::string content;
    const char* markedFor;  // the mark's first file; none when nullptr
    bool taken;             // rec-2.mkv is taken again (else rec-3.mkv is made)
};

void PrintTo(const LeftCase& c, std::ostream* out) { *out << c.name; }

const LeftCase kLeft[] = {
    {"EmptyAndMarked", "", "rec.mkv", true},
    {"EmptyUnmarked", "", nullptr, false},  // the user's own empty file
    {"MarkedWithData", "recorded", "rec.mkv", false},
    {"MarkedForAnotherRecording", "", "other.mkv", false},
};

class LeftContinuation : public ::testing::TestWithParam<LeftCase> {};

TEST_KIND(LeftContinuation, unit);
TEST_P(LeftContinuation, IsTakenAgainOnlyWhenItIsAnEmptyOneOfTheSameRecording)
{
    const LeftCase& c = GetParam();
    TempDir dir;
    const std::string left = dir / "rec-2.mkv";
    WriteFile(left, c.content);
    if (c.markedFor) {
        ASSERT_EQ(::setxattr(left.c_str(), "user.larkspan.continuation-of", c.markedFor, std::strlen(c.markedFor), 0),
                  0);
    }
    std::string error;
    const auto reserved = ReserveContinuationFor(dir / "rec.mkv", 2, {}, error);
    ASSERT_TRUE(reserved) << error;
    EXPECT_EQ(reserved->name, c.taken ? left : dir / "rec-3.mkv");
    EXPECT_EQ(reserved->reused, c.taken);
    EXPECT_EQ(ReadFile(left), c.content);
}

INSTANTIATE_TEST_SUITE_P(ContinuationReuse, LeftContinuation, ::testing::ValuesIn(kLeft),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(ContinuationReuse, unit);
TEST(ContinuationReuse, OneHeldByALiveServerIsNeverTakenAndMadeOnesAreMarked)
{
    TempDir dir;
    const std::string first = dir / "rec.mkv";
    std::string error;
    auto held = ReserveContinuationFor(first, 2, {}, error);
    ASSERT_TRUE(held) << error;
    EXPECT_EQ(held->name, dir / "rec-2.mkv");
    EXPECT_FALSE(held->reused);
    // Empty and marked, but held: another server makes the next one.
    auto other = ReserveContinuationFor(first, 2, {}, error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(other->name, dir / "rec-3.mkv");
    // Let go (the server died): the next recording takes it again.
    held->held.Reset();
    auto again = ReserveContinuationFor(first, 2, {}, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->name, dir / "rec-2.mkv");
    EXPECT_TRUE(again->reused);
}

TEST(ContinuationReuse, AFragmentOfTheNameMakesItTaken)
{
    TempDir dir;
    WriteFile(dir / "rec-2.mkv.7", "a fragment of an earlier recording");
    const TContinuationShape fragments{11, nullptr, [](const std::string& name, const std::string& entry) {
                                           return entry == name || entry.starts_with(name + ".");
                                       }};
    std::string error;
    const auto reserved = ReserveContinuationFor(dir / "rec.mkv", 2, fragments, error);
    ASSERT_TRUE(reserved) << error;
    EXPECT_EQ(reserved->name, dir / "rec-3.mkv");
    EXPECT_EQ(ReadFile(dir / "rec-2.mkv.7"), "a fragment of an earlier recording");
}

TEST(ContinuationReuse, ADirectoryThatIsGoneGivesTheReason)
{
    TempDir dir;
    std::string error;
    EXPECT_FALSE(ReserveContinuationFor(dir / "gone/show.mkv", 2, {}, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
