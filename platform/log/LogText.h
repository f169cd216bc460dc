// SPDX-License-Identifier: GPL-2.0-or-later
// LogText: bytes from outside the program (a scheduler's line, a file name,
// a channel, a tuner's or Girder's text, a pipeline message quoting a name)
// as a log line may carry them. The result can neither start a line of its
// own nor drive a terminal or the debug window: every control byte (below
// 0x20, and 0x7F; so CR, LF, NUL, ESC), every byte that is not part of valid
// UTF-8, and the UTF-8 of C1 controls and of the line and paragraph
// separators U+2028/U+2029 are written as \xNN (two upper-case hex digits).
// Everything else, printable ASCII and valid UTF-8, stays as it is, so the
// program's own texts come through byte for byte.
#pragma once

#include <string>
#include <string_view>

std::string LogText(std::string_view bytes);
