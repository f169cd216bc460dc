// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/text/TrimText.h"

namespace {
// Cuts blanks and control bytes from both ends of a text; one made of nothing else becomes empty.
bool IsBlankOrControl(char c)
{
    // Where char is signed, bytes from 0x80 up would otherwise compare as negative and be trimmed.
    return static_cast<unsigned char>(c) <= 0x20;
}
}

std::string TrimText(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && IsBlankOrControl(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}
