#include "tests/support/MainFixture.h"

#include "platform/os/MainThread.h"
#include "tests/support/Waiting.h"
#include "ui/Debug.h"

#include <QCoreApplication>
#include <QEventLoop>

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

std::vector<std::string> MainFixture::NewLogLines() const
{
    return logMark_.NewLines();
}

bool ProcessEventsUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    return WaitUntil(
        [&] {
            if (pred())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return false;
        },
        timeout, std::chrono::milliseconds(2));
}

}  // namespace larkspan::test
