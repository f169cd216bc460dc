// SPDX-License-Identifier: GPL-2.0-or-later
// A read-only stream over bytes held in memory.
#pragma once

#include "platform/com/DirectShow.h"

#include <string>

HRESULT CreateMemoryStream(std::string bytes, IStream** ppstm);
