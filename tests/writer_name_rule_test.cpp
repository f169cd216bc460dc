// SPDX-License-Identifier: GPL-2.0-or-later
// The one rule from a recording's file name to a writer's location: each
// writer kind gets the name byte for byte ('%' included), reads it back as
// given, hands it to its successor, and goes on in fresh continuation
// names (hlssink2's playlist with them).
#include "platform/gst/ElementProperties.h"
#include "platform/recording/WriterNames.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <filesystem>

using namespace larkspan::test;
namespace fs = std::filesystem;

namespace {

GstRef<GstElement> Make(const char* factory)
{
    return GstRef<GstElement>::AdoptFloating(gst_element_factory_make(factory, nullptr));
}

struct RuleCase {
    const char* factory;
    std::string location;   // for the name "a%sb%%.ts"
    std::string firstFile;  // the file opened first
    bool fragments;
    bool appends;  // with MPEG-TS under the name
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.factory; }

const RuleCase kRules[] = {
    {"filesink", "a%sb%%.ts", "a%sb%%.ts", false, true},
    {"splitmuxsink", "a%%sb%%%%.ts", "a%sb%%.ts", true, false},
    {"hlssink2", "a%%sb%%%%.ts.%u", "a%sb%%.ts.0", true, false},
    {"multifilesink", "a%%sb%%%%.ts", "a%sb%%.ts", false, false},
};

class WriterNameRule : public ::testing::TestWithParam<RuleCase> {};

TEST_KIND(WriterNameRule, unit);
TEST_P(WriterNameRule, TakesTheNameByteForByteAndHandsItOn)
{
    const RuleCase& c = GetParam();
    TempDir dir;
    const std::string name = dir / "a%sb%%.ts";
    const GstRef<GstElement> writer = Make(c.factory);
    ASSERT_TRUE(writer) << c.factory;
    ASSERT_TRUE(NameWriter(writer.get(), name));
    EXPECT_EQ(LocationOf(writer.get()), dir / c.location);
    EXPECT_EQ(WriterFile(writer.get()), name);
    EXPECT_EQ(FirstFileOf(writer.get()), dir / c.firstFile);
    EXPECT_EQ(WritesFragments(writer.get()), c.fragments);

    const GstRef<GstElement> successor = Make(c.factory);
    CarryWriterName(writer.get(), successor.get());
    EXPECT_EQ(LocationOf(successor.get()), dir / c.location);
    EXPECT_EQ(WriterFile(successor.get()), name);

    const std::string packet = std::string(1, '\x47') + std::string(187, '\x11');
    WriteFile(name, packet + packet);
    EXPECT_EQ(CanAppendTo(successor.get()), c.appends);
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterNameRule, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.factory); });

TEST_KIND(WriterNameRuleContinuation, unit);
TEST(WriterNameRuleContinuation, FragmentsAndPlaylistGoOnInFreshNames)
{
    TempDir dir;
    const std::string first = dir / "rec.ts";
    const GstRef<GstElement> writer = Make("hlssink2");
    g_object_set(writer.get(), "playlist-location", (dir / "list.m3u8").c_str(), nullptr);
    ASSERT_TRUE(NameWriter(writer.get(), first));
    // Taken: the playlist of number 2 (a user's), a fragment of number 3.
    WriteFile(dir / "list-2.m3u8", "a user's playlist");
    WriteFile(dir / "rec-3.ts.5", "an earlier recording's fragment");
    std::string error;
    const auto next = ReserveContinuationOf(writer.get(), first, 2, error);
    ASSERT_TRUE(next) << error;
    EXPECT_EQ(next->name, dir / "rec-4.ts");
    EXPECT_EQ(next->firstFile, dir / "rec-4.ts.0");
    ASSERT_TRUE(ContinueWriter(writer.get(), *next));
    EXPECT_EQ(WriterFile(writer.get()), dir / "rec-4.ts");
    EXPECT_EQ(StringProperty(writer.get(), "playlist-location"), dir / "list-4.m3u8");
    // Only the reserved first fragment was made; nothing else touched.
    EXPECT_FALSE(fs::exists(dir / "rec-2.ts.0"));
    EXPECT_FALSE(fs::exists(dir / "rec-3.ts.0"));
    EXPECT_TRUE(fs::exists(dir / "rec-4.ts.0"));
    EXPECT_EQ(ReadFile(dir / "list-2.m3u8"), "a user's playlist");

    // A rebuild starts from the description's playlist; the continuation's
    // goes on, and the next continuation is numbered from the first one.
    const GstRef<GstElement> rebuilt = Make("hlssink2");
    g_object_set(rebuilt.get(), "playlist-location", (dir / "list.m3u8").c_str(), nullptr);
    CarryWriterName(writer.get(), rebuilt.get());
    EXPECT_EQ(StringProperty(rebuilt.get(), "playlist-location"), dir / "list-4.m3u8");
    const auto after = ReserveContinuationOf(rebuilt.get(), first, 5, error);
    ASSERT_TRUE(after) << error;
    ASSERT_TRUE(ContinueWriter(rebuilt.get(), *after));
    EXPECT_EQ(WriterFile(rebuilt.get()), dir / "rec-5.ts");
    EXPECT_EQ(StringProperty(rebuilt.get(), "playlist-location"), dir / "list-5.m3u8");
}

TEST(WriterNameRuleContinuation, AWriterThatIsNotAtNullTakesNoName)
{
    TempDir dir;
    const GstRef<GstElement> writer = Make("filesink");
    ASSERT_TRUE(NameWriter(writer.get(), dir / "first.ts"));
    ASSERT_EQ(gst_element_set_state(writer.get(), GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    EXPECT_FALSE(NameWriter(writer.get(), dir / "second.ts"));
    EXPECT_EQ(WriterFile(writer.get()), dir / "first.ts");
    gst_element_set_state(writer.get(), GST_STATE_NULL);
}

}  // namespace
