// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/ErrorHandler.h"

namespace ErrorHandler {

void HandleException() noexcept
{
    // The program has no way to show an error but the log, and these errors
    // are not logged: the error goes no further.
}

std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an error of unknown kind";
    }
}

}  // namespace ErrorHandler
