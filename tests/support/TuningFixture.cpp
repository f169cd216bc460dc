#include "tests/support/TuningFixture.h"

#include "platform/log/DebugLog.h"
#include "platform/os/MainThread.h"

#include <sys/stat.h>

void TTuningFixture::SetUp()
{
    logStart_ = DebugLog.Count();
    fixture_ = std::make_unique<larkspan::test::MainFixture>();
    form_ = &fixture_->Main();
    dir_ = fixture_->Dir().Path();
    form_->GirderInterNumberTimeSpacing = 0;
}

void TTuningFixture::TearDown()
{
    DestroyForm();
}

void TTuningFixture::DestroyForm()
{
    form_ = nullptr;
    fixture_.reset();
    // Ending the form stops the hand-over; tests after this one expect it.
    MainThread::Install();
}

std::vector<std::string> TTuningFixture::NewLogLines(const std::string& prefix) const
{
    std::vector<std::string> lines;
    for (std::string& line : DebugLog.LinesSince(logStart_))
        if (line.starts_with(prefix))
            lines.push_back(std::move(line));
    return lines;
}

std::string TTuningFixture::WriteScript(const std::string& path, const std::string& text, bool executable)
{
    larkspan::test::WriteFile(path, text);
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
}

bool TTuningFixture::RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    return larkspan::test::ProcessEventsUntil(done, deadline);
}
