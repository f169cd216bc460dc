// SPDX-License-Identifier: GPL-2.0-or-later
// Line framing over a connection's input buffer: where a line ends, which CR
// goes with it, what stays for later, and the bound on a line.
#include "platform/net/LineBuffer.h"

#include "tests/support/TestKind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FramingCase {
    std::vector<std::string> chunks;  // appended one by one, lines taken after each
    std::vector<std::string> lines;
};

std::vector<std::string> TakeAll(TLineBuffer& buffer)
{
    std::vector<std::string> lines;
    while (auto line = buffer.TakeLine())
        lines.push_back(*line);
    return lines;
}

TEST_KIND(LineBuffer, unit);
TEST(LineBuffer, LinesEndAtLineFeedWithOneCarriageReturnDropped)
{
    const FramingCase cases[] = {
        {{"NOOP\n"}, {"NOOP"}},
        {{"NOOP\r\n"}, {"NOOP"}},
        {{"NOOP\r\r\n"}, {"NOOP\r"}},
        {{"NOOP\rX\n"}, {"NOOP\rX"}},
        {{"\n\r\n"}, {"", ""}},
        {{"NOOP\nVERSION\r\nSTOP"}, {"NOOP", "VERSION"}},  // STOP waits for its LF
        {{"NO", "OP\r", "\n"}, {"NOOP"}},
        {{"NOOP\r", "\nSTOP\n"}, {"NOOP", "STOP"}},
        {{std::string("A\0B\n", 4)}, {std::string("A\0B", 3)}},
        {{"no line feed", " yet"}, {}},
    };
    for (const auto& c : cases) {
        TLineBuffer buffer;
        std::vector<std::string> lines;
        for (const std::string& chunk : c.chunks) {
            buffer.Append(chunk);
            for (std::string& line : TakeAll(buffer))
                lines.push_back(std::move(line));
        }
        EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.chunks);
    }
}

TEST(LineBuffer, TheRestWaitsForItsLineFeed)
{
    TLineBuffer buffer;
    buffer.Append("STOP");
    EXPECT_FALSE(buffer.TakeLine());
    buffer.Append("\n");
    EXPECT_EQ(buffer.TakeLine(), "STOP");
    EXPECT_FALSE(buffer.TakeLine());
}

struct BoundCase {
    std::string bytes;
    bool tooLong;
};

TEST(LineBuffer, ALineOfMoreThanTheBoundBeforeItsLineFeedIsTooLong)
{
    const BoundCase cases[] = {
        {"abcd\n", false},
        {"abc\r\n", false},   // the CR counts: four bytes before the LF
        {"abcd\r\n", true},
        {"abcde\n", true},
        {"abcd", false},      // no LF yet, at the bound
        {"abcde", true},      // no LF yet, past it
        {"ab\nabcde\n", true},
    };
    for (const auto& c : cases) {
        TLineBuffer buffer(4);
        buffer.Append(c.bytes);
        bool threw = false;
        try {
            TakeAll(buffer);
        } catch (const ELineTooLong&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.tooLong) << c.bytes;
    }
}

}  // namespace
