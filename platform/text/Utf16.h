// SPDX-License-Identifier: GPL-2.0-or-later
// The one conversion between the 8-bit text of the protocol, the INI file and
// the log, and the UTF-16 names of the graph interfaces (WString).
//
// Text is bytes as they come: UTF-8 here, but a scheduler may send its own
// code page. Well-formed UTF-8 becomes the characters it encodes; every other
// byte (0x80..0xFF) becomes one unit U+DC80..U+DCFF, which well-formed UTF-8
// never yields, and is written back as that byte. So for any bytes b,
// Utf16ToText(TextToUtf16(b)) == b: a file name reaches the file system
// exactly as sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::u16string TextToUtf16(std::string_view text);

// None when the units hold a surrogate that is neither half of a pair nor a
// byte carried by TextToUtf16 (U+DC80..U+DCFF): no text converts to that.
std::optional<std::string> Utf16ToText(std::u16string_view units);
