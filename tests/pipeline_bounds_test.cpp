// SPDX-License-Identifier: GPL-2.0-or-later
// The text a test gives the server to shorten its pipeline bounds: named
// bounds in milliseconds over the ones in force, anything else refused whole.
#include "platform/pipeline/PipelineBounds.h"

#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Feeds texts to ParsePipelineBounds together with a set of base bounds and checks either the
// resulting bounds or the refusal. Each row holds a text, whether it is valid and the bounds
// wanted; for refused rows the wanted bounds are not looked at.
struct BoundsTextCase {
    const char* text;
    bool valid;
    TPipelineBounds wanted;  // when valid
};

// The quotes keep the row with the empty text visible in a failure message.
void PrintTo(const BoundsTextCase& c, std::ostream* out)
{
    *out << "'" << c.text << "'";
}

const TPipelineBounds kBase{};

// Bounds a row does not name keep their defaults, which equal kBase, so valid rows also check that
// the others stay unchanged. A repeated name takes its last value: drain=100,drain=200 gives
// 200ms. 3600000 is accepted and 3600001 refused, as is 0.
const BoundsTextCase kBoundsTexts[] = {
    {"", true, kBase},
    {"drain=1000", true, {.drain = 1000ms}},
    {"drain=1000,finish=500", true, {.drain = 1000ms, .finish = 500ms}},
    {"stateChange=1,drain=2,drainCap=3,finish=4,quiet=3600000", true,
     {.stateChange = 1ms, .drain = 2ms, .drainCap = 3ms, .finish = 4ms, .quiet = 3600000ms}},
    {"drain=100,drain=200", true, {.drain = 200ms}},
    {"drain", false, {}},
    {"drain=", false, {}},
    {"drain=0", false, {}},
    {"drain=-1", false, {}},
    {"drain=3600001", false, {}},
    {"drain=12x", false, {}},
    {"drain=99999999999999999999", false, {}},
    {"Drain=1000", false, {}},
    {"speed=5", false, {}},
    {",drain=1000", false, {}},
    {"drain=1000;finish=500", false, {}},
};

class PipelineBoundsText : public ::testing::TestWithParam<BoundsTextCase> {};

TEST_KIND(PipelineBoundsText, unit);
TEST_P(PipelineBoundsText, SetsTheBoundsNamedOrRefusesTheWholeText)
{
    const BoundsTextCase& c = GetParam();
    std::string error;
    const auto bounds = ParsePipelineBounds(c.text, kBase, error);
    // Fatal on a mismatch, because the checks below dereference bounds.
    ASSERT_EQ(bounds.has_value(), c.valid) << error;
    if (!c.valid) {
        EXPECT_NE(error, "");
        return;
    }
    EXPECT_EQ(bounds->stateChange, c.wanted.stateChange);
    EXPECT_EQ(bounds->drain, c.wanted.drain);
    EXPECT_EQ(bounds->drainCap, c.wanted.drainCap);
    EXPECT_EQ(bounds->finish, c.wanted.finish);
    EXPECT_EQ(bounds->quiet, c.wanted.quiet);
}

INSTANTIATE_TEST_SUITE_P(Texts, PipelineBoundsText, ::testing::ValuesIn(kBoundsTexts));

}  // namespace
