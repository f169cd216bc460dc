// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/log/LogText.h"

#include <cstdint>

namespace {

void AppendEscaped(std::string& out, unsigned char byte)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of text (overlong
// forms, surrogates and values past U+10FFFF are not valid), or 0; code gets
// its value.
std::size_t Utf8Sequence(std::string_view text, std::uint32_t& code)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!IsContinuation(byte))
            return 0;
        code = (code << 6) | (byte & 0x3Fu);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Code points that move the cursor or end a line although they are valid
// text: the C1 controls (a terminal may take U+009B as CSI) and the line and
// paragraph separators (the debug window starts a line at each).
bool IsInvisibleControl(std::uint32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

}  // namespace

std::string LogText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F)
                AppendEscaped(out, byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = Utf8Sequence(bytes.substr(i), code);
        if (length == 0) {
            AppendEscaped(out, byte);
            ++i;
            continue;
        }
        if (IsInvisibleControl(code)) {
            for (std::size_t k = 0; k < length; ++k)
                AppendEscaped(out, static_cast<unsigned char>(bytes[i + k]));
        } else {
            out.append(bytes.substr(i, length));
        }
        i += length;
    }
    return out;
}
