// SPDX-License-Identifier: GPL-2.0-or-later
// An in-process TfrmMain for tests: made on the test's (main) thread with a
// temporary directory as its executable directory, holding Larkspan.ini with
// Port=0 (an ephemeral port) followed by the test's own INI text.
#pragma once

#include "app/Main.h"
#include "tests/support/LogLines.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/Waiting.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace larkspan::test {

class MainFixture {
public:
    // options: the command line's; an --ini file must exist before (Port=0).
    explicit MainFixture(const std::string& iniRest = {}, const TProgramOptions& options = {});
    ~MainFixture();

    TfrmMain& Main() { return *main_; }
    TfrmMain* operator->() { return main_.get(); }
    const TempDir& Dir() const { return dir_; }
    // Checks or unchecks "Show debug info".
    void SetVerbose(bool on);
    // The DebugLog lines added since this fixture was made that start
    // with prefix, but for kNoNotificationAreaLine: in process there is
    // never a notification area (the platform is offscreen), so every
    // start-up says so.
    std::vector<std::string> NewLogLines(const std::string& prefix = {}) const;

private:
    TempDir dir_;
    LogMark logMark_;
    std::unique_ptr<TfrmMain> main_;
};

}  // namespace larkspan::test
