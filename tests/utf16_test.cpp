// File names cross into the graph interfaces as UTF-16 and back as UTF-8.
#include "platform/text/Utf16.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16Test, WellFormedTextRoundTrips)
{
    const std::string texts[] = {"", "plain.ts", "Café", "東京/録画.ts", "\xF0\x9F\x8E\xA5 camera", std::string("a\0b", 3)};
    for (const std::string& text : texts) {
        const auto wide = Utf8ToUtf16(text);
        ASSERT_TRUE(wide) << text;
        EXPECT_EQ(Utf16ToUtf8(*wide), text);
    }
    // Units, not bytes: the camera is a surrogate pair.
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x8E\xA5")->size(), 2u);
    EXPECT_EQ(Utf8ToUtf16("é")->size(), 1u);
}

TEST(Utf16Test, MalformedTextIsRefused)
{
    const std::string badUtf8[] = {"\xFF", "\xC3", "\xC0\xAF" /* overlong */, "\xED\xA0\x80" /* surrogate */,
                                   "\xF4\x90\x80\x80" /* beyond U+10FFFF */, "ab\x80"};
    for (const std::string& text : badUtf8)
        EXPECT_FALSE(Utf8ToUtf16(text)) << testing::PrintToString(text);
    const std::u16string badUtf16[] = {u"\xD800", u"a\xDC00", std::u16string(1, u'\xD83C') + u"x"};
    for (const std::u16string& text : badUtf16)
        EXPECT_FALSE(Utf16ToUtf8(text));
}

}  // namespace
