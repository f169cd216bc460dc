// SPDX-License-Identifier: GPL-2.0-or-later
// The one trim: what the protocol's lines and the settings' file name lose
// at both ends.
#pragma once

#include <string>
#include <string_view>

// text without its leading and trailing bytes of value 0x20 or less (blanks
// and every control byte); bytes of 0x80 and above are never removed.
std::string TrimText(std::string_view text);
