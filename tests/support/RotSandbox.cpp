// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/RotSandbox.h"

#include <cstdlib>

namespace larkspan::test {

// Changes the variable for the whole process, so sandboxes whose lives overlap must end in reverse
// order to bring back the first value.
RotSandbox::RotSandbox()
{
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"))
        previous_ = value;
    ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
}

RotSandbox::~RotSandbox()
{
    if (previous_)
        ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace larkspan::test
