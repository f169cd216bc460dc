// SPDX-License-Identifier: GPL-2.0-or-later
// A running object table of the test's own: while a RotSandbox lives,
// XDG_RUNTIME_DIR names a fresh directory, so the table directory is
// Dir() + "larkspan-rot" and child processes (larkspan-graph) see the same.
#pragma once

#include "tests/support/ServerProcess.h"

#include <optional>
#include <string>

namespace larkspan::test {

class RotSandbox {
public:
    RotSandbox();
    ~RotSandbox();
    RotSandbox(const RotSandbox&) = delete;
    RotSandbox& operator=(const RotSandbox&) = delete;

    const TempDir& Dir() const { return dir_; }
    // The table directory, without a trailing '/'.
    std::string Table() const { return dir_ / "larkspan-rot"; }
    // The environment entry for a child process.
    std::string Environment() const { return "XDG_RUNTIME_DIR=" + Runtime(); }

private:
    std::string Runtime() const { return dir_.Path().substr(0, dir_.Path().size() - 1); }

    TempDir dir_;
    std::optional<std::string> previous_;
};

}  // namespace larkspan::test
