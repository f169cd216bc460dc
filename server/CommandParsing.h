// SPDX-License-Identifier: GPL-2.0-or-later
// The text rules of the scheduler's protocol, free of sockets and threads:
// trimming a line into its command text (platform/text/TrimText.h), splitting a START line into its five
// bar-terminated fields and a SWITCH line at its first bar, and the size reply.
#pragma once

#include "platform/text/TrimText.h"

#include <cstdint>
#include <string>
#include <string_view>

// The five fields of a START line in the order they stand; field 2 is the
// channel and field 4 the output file, the others are read and unused.
struct TSTartRec {
    std::string Field1;
    std::string Field2;
    std::string Field3;
    std::string Field4;
    std::string Field5;
};

// Fills record from a line that begins with "START"; any other line leaves
// it untouched. Each field is the text before the next bar, untrimmed; from
// the first field without a bar after it on, that field and all later ones
// are empty.
void ParseStartCommand(const std::string& line, TSTartRec& record);

// Splits rest at its first bar: head becomes what precedes it and rest what
// follows (further bars stay in rest). Without a bar, head becomes the whole
// of rest and rest becomes empty.
void SplitFirstField(std::string& rest, std::string& head);

// The reply to a size query: the size in decimal, with 200 standing for 0 so
// that the reply is never 0.
std::string SizeReply(std::int64_t size);
