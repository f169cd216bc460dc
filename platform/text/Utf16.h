// Conversions between the UTF-8 text of the rest of the program (file names,
// log lines) and the UTF-16 names of the graph interfaces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// None when text is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// None when text holds an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
