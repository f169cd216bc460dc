#include "app/ErrorHandler.h"

namespace ErrorHandler {

void HandleException() noexcept
{
    // The program has no way to show an error but the log, and these errors
    // are not logged: the error goes no further.
}

}  // namespace ErrorHandler
