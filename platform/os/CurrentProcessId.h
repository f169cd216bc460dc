// The identifier of the running process.
#pragma once

#include "platform/com/Com.h"

#include <unistd.h>

inline DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}
