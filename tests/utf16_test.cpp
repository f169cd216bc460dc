// SPDX-License-Identifier: GPL-2.0-or-later
// The one conversion between 8-bit text and UTF-16: every byte string comes
// back byte for byte; well-formed UTF-8 becomes its characters.
#include "platform/text/Utf16.h"

#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Checks the conversion from three sides: a table of byte strings with their exact units,
// generated strings that need only survive the round trip, and a table of units that are turned
// back into text or refused. The tables pin down the encoding itself, which a round trip alone
// would not, since two matching mistakes could cancel out. Utf16ToText gives an optional, so a
// refusal compares unequal to whatever string is expected and fails the round-trip checks.
struct BytesCase {
    const char* name;
    // A std::string carries its own length, so NulInside, written with the s suffix, keeps the
    // byte after its NUL.
    std::string bytes;
    std::u16string units;  // what TextToUtf16 gives
};

class TextRoundTrip : public ::testing::TestWithParam<BytesCase> {};

TEST_KIND(TextRoundTrip, unit);
TEST_P(TextRoundTrip, ComesBackByteForByte)
{
    const BytesCase& c = GetParam();
    const std::u16string units = TextToUtf16(c.bytes);
    EXPECT_EQ(units, c.units);
    // The way back is why encoded surrogates stay undecoded: if ED B2 80 became the unit DC80, it
    // would return as the single byte 80.
    EXPECT_EQ(Utf16ToText(units), c.bytes);
}

using namespace std::string_literals;

// A byte outside well-formed UTF-8 becomes 0xDC00 plus its value, so E9 gives DCE9. A broken
// sequence is carried byte by byte and decoding picks up at the next valid one: F0 9F 8E C3 A9
// gives DCF0 DC9F DC8E, then 00E9. A real pair is plain UTF-16: U+1F3A5 less 0x10000 is F3A5,
// whose upper bits 3C give D83C and lower ten bits 3A5 give DFA5.
INSTANTIATE_TEST_SUITE_P(
    Utf16, TextRoundTrip,
    ::testing::Values(
        BytesCase{"Empty", "", u""},
        BytesCase{"Ascii", "Rec 100%s 50%d %n.ts", u"Rec 100%s 50%d %n.ts"},
        BytesCase{"NulInside", "a\0b"s, u"a\0b"s},
        BytesCase{"TwoByte", "Caf\xC3\xA9", u"Caf\u00E9"},
        BytesCase{"ThreeByte", "\xE6\x9D\xB1\xE4\xBA\xAC", u"\u6771\u4EAC"},
        BytesCase{"FourByteIsASurrogatePair", "\xF0\x9F\x8E\xA5.ts", u"\xD83C\xDFA5.ts"},
        BytesCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        // A Windows scheduler's own code page: é and è are single bytes.
        BytesCase{"Latin1E9", "caf\xE9.ts", u"caf\xDCE9.ts"},
        BytesCase{"Latin1E8", "caf\xE8.ts", u"caf\xDCE8.ts"},
        BytesCase{"LoneContinuations", "\x80x\xBF", u"\xDC80x\xDCBF"},
        BytesCase{"TruncatedTwoByteAtEnd", "ab\xC3", u"ab\xDCC3"},
        BytesCase{"TruncatedThreeByteBeforeAscii", "\xE6\x9D.ts", u"\xDCE6\xDC9D.ts"},
        BytesCase{"TruncatedFourByteThenValid", "\xF0\x9F\x8E\xC3\xA9", u"\xDCF0\xDC9F\xDC8E\u00E9"},
        BytesCase{"OverlongTwoByte", "\xC0\xAF\xC1\xBF", u"\xDCC0\xDCAF\xDCC1\xDCBF"},
        BytesCase{"OverlongThreeByte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        BytesCase{"OverlongFourByte", "\xF0\x80\x80\xAF", u"\xDCF0\xDC80\xDC80\xDCAF"},
        BytesCase{"EncodedHighSurrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        BytesCase{"EncodedLowSurrogate", "\xED\xBF\xBF", u"\xDCED\xDCBF\xDCBF"},
        // Both halves of a pair encoded separately, as some encoders do.
        BytesCase{"EncodedSurrogatePair", "\xED\xA0\xBD\xED\xB8\x80",
                  u"\xDCED\xDCA0\xDCBD\xDCED\xDCB8\xDC80"},
        BytesCase{"CarriedByteLookalike", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},  // U+DC80 encoded
        BytesCase{"BeyondU10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        BytesCase{"LeadBytesNeverUsed", "\xF5\xF8\xFE\xFF", u"\xDCF5\xDCF8\xDCFE\xDCFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_KIND(Utf16Test, unit);
// Two names that differ in one byte stay two names.
TEST(Utf16Test, DifferentBytesGiveDifferentUnits)
{
    EXPECT_NE(TextToUtf16("caf\xE9.ts"), TextToUtf16("caf\xE8.ts"));
    // The same letter in two encodings: the lone E9 is carried as DCE9, while C3 A9 decodes to
    // 00E9.
    EXPECT_NE(TextToUtf16("caf\xE9.ts"), TextToUtf16("caf\xC3\xA9.ts"));
}

// Every one- and two-byte string, and random longer ones drawn mostly from
// the bytes that start, continue or break sequences.
TEST(Utf16Test, EveryShortByteStringRoundTrips)
{
    // The counters are ints because a char type could not reach 256 and the loop would not end.
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(Utf16ToText(TextToUtf16(one)), one) << a;
        for (int b = 0; b < 256; ++b) {
            // Braces make a string of these two chars; parentheses would take the first as a
            // repeat count.
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(Utf16ToText(TextToUtf16(two)), two) << a << " " << b;
        }
    }
    const unsigned char interesting[] = {0x00, 'a', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                         0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    std::mt19937 random(12);
    // Both bounds are inclusive, hence the minus one, and sizeof counts elements because each is
    // one byte. Lengths start at 3 since the loops above cover one and two.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof interesting - 1), length(3, 12);
    for (int round = 0; round < 100000; ++round) {
        std::string bytes(length(random), '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(interesting[pick(random)]);
        ASSERT_EQ(Utf16ToText(TextToUtf16(bytes)), bytes) << testing::PrintToString(bytes);
    }
}

struct UnitsCase {
    const char* name;
    std::u16string units;
    // nullopt means the units must be refused.
    std::optional<std::string> text;
};

class UnitsToText : public ::testing::TestWithParam<UnitsCase> {};

TEST_KIND(UnitsToText, unit);
TEST_P(UnitsToText, CarriedBytesComeBackOtherSurrogatesAreRefused)
{
    EXPECT_EQ(Utf16ToText(GetParam().units), GetParam().text);
}

// Only DC80 to DCFF stand for carried bytes, so DC7F, one below, is refused. A high surrogate
// needs a low one right after it; DFA5 before D83C is the same pair reversed and fails.
INSTANTIATE_TEST_SUITE_P(
    Utf16, UnitsToText,
    ::testing::Values(UnitsCase{"Pair", u"\xD83C\xDFA5", "\xF0\x9F\x8E\xA5"},
                      UnitsCase{"CarriedBytes", u"\xDC80\xDCFF", "\x80\xFF"},
                      UnitsCase{"LoneHighSurrogate", u"a\xD800", std::nullopt},
                      UnitsCase{"HighSurrogateBeforeText", u"\xD83Cx", std::nullopt},
                      UnitsCase{"LowSurrogateBelowTheCarriedBytes", u"\xDC7F", std::nullopt},
                      UnitsCase{"LowSurrogateFirst", u"\xDFA5\xD83C", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
