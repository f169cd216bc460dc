// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/MainFixture.h"

#include "platform/os/MainThread.h"
#include "ui/Debug.h"

namespace larkspan::test {

MainFixture::MainFixture(const std::string& iniRest, const TProgramOptions& options)
{
    WriteFile(dir_ / "Larkspan.ini", "[System]\nPort=0\n" + iniRest);
    // A TfrmMain made earlier shut the hand-over down as it ended.
    MainThread::Install();
    main_ = std::make_unique<TfrmMain>(dir_.Path(), options);
}

MainFixture::~MainFixture()
{
    main_.reset();
    // Its shutdown stopped the hand-over; later tests need it again.
    MainThread::Install();
}

void MainFixture::SetVerbose(bool on)
{
    main_->DebugForm->CheckBox1.setChecked(on);
}

std::vector<std::string> MainFixture::NewLogLines(const std::string& prefix) const
{
    auto lines = logMark_.NewLines(prefix);
    std::erase(lines, kNoNotificationAreaLine);
    return lines;
}

}  // namespace larkspan::test
