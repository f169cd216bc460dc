// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/text/Utf16.h"

namespace {

// Converts UTF-8 to UTF-16 and back so that even malformed bytes survive the round trip.
// TextToUtf16 takes one sequence at a time through DecodeOne and carries each byte that starts
// none as a lone low surrogate: 0xFF becomes 0xDCFF. Such a unit cannot be mistaken for text,
// because DecodeOne refuses encoded surrogates. Utf16ToText turns it back into the byte.
constexpr char16_t kCarriedByte = 0xDC00;  // + the byte, for 0x80..0xFF

bool IsContinuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// The length of the well-formed UTF-8 sequence at the start of text, with its
// code point in *code; 0 when it does not start with one. The second byte's
// range rules out overlong forms, surrogates and values beyond U+10FFFF.
std::size_t DecodeOne(std::string_view text, char32_t* code)
{
    // The caller must not pass an empty text.
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms,
        // and from 0xF5 up the value would pass U+10FFFF.
        return 0;
    }
    if (text.size() < length)
        return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    if (second < low || second > high)
        return 0;
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if (!IsContinuation(next))
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    *code = value;
    return length;
}

}  // namespace

std::u16string TextToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input, since no sequence gives more units than it has bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t code = 0;
        const std::size_t length = DecodeOne(text, &code);
        if (length == 0) {
            // One byte at a time: what follows it may still be well formed.
            out += static_cast<char16_t>(kCarriedByte + static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        // Beyond 0xFFFF a pair is needed: U+1F600 leaves 0xF600, whose upper bits give 0xD83D and
        // lower ten bits 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        text.remove_prefix(length);
    }
    return out;
}

std::optional<std::string> Utf16ToText(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // Steps over the low half, which could otherwise be taken for a carried byte on the
            // next turn.
            ++i;
        } else if (code >= kCarriedByte + 0x80 && code <= kCarriedByte + 0xFF) {
            out += static_cast<char>(code - kCarriedByte);
            continue;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // A surrogate that is neither half of a pair nor a carried byte, such as 0xD800 at the
            // end, voids the whole result.
            return std::nullopt;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}
