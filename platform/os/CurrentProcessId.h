// SPDX-License-Identifier: GPL-2.0-or-later
// The identifier of the running process.
#pragma once

#include "platform/com/Com.h"

#include <unistd.h>

inline DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}
