#include "tests/support/MainFixture.h"

#include "platform/log/DebugLog.h"
#include "platform/os/MainThread.h"
#include "ui/Debug.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

namespace larkspan::test {

MainFixture::MainFixture(const std::string& iniRest)
{
    WriteFile(dir_ / "Larkspan.ini", "[System]\nPort=0\n" + iniRest);
    logStart_ = DebugLog.Count();
    // A TfrmMain made earlier shut the hand-over down as it ended.
    MainThread::Install();
    main_ = std::make_unique<TfrmMain>(dir_.Path());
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

std::vector<std::string> MainFixture::NewLogLines() const
{
    return DebugLog.LinesSince(logStart_);
}

bool ProcessEventsUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace larkspan::test
