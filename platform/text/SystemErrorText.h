// SPDX-License-Identifier: GPL-2.0-or-later
// The text under which a failed result code is logged.
#pragma once

#include "platform/com/Com.h"

#include <string>

// The system's text for code, with trailing control characters, blanks and
// full stops removed; empty when there is no text for it.
std::string SystemErrorText(HRESULT code);

// A failure code whose text is `text`: for failures whose cause is only known
// at run time (a pipeline's own error message, which quotes outside names).
// The text is kept trimmed as above and escaped by LogText
// (platform/log/LogText.h): it holds no line break and no control byte, so
// that a caller may log it as it is. Equal texts give equal codes;
// the table keeps at most a few thousand texts and 2 MiB of them, forgetting
// the oldest. A code never says another text than its own: once forgotten it
// has none (until 65,536 more texts have come).
HRESULT ResultWithText(const std::string& text);
