#include "tests/support/TuningFixture.h"

#include "platform/MainThread.h"
#include "ui/DebugLog.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

void TTuningFixture::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "larkspan-tuning-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
    std::ofstream(dir_ + "Larkspan.ini") << "[System]\nPort=0\n";
    logStart_ = DebugLog.Count();
    form_ = std::make_unique<TfrmMain>(dir_);
    form_->GirderInterNumberTimeSpacing = 0;
}

void TTuningFixture::TearDown()
{
    form_.reset();
    // Destroying the form stops the hand-over; the next test's form needs it.
    MainThread::Install();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> TTuningFixture::NewLogLines() const
{
    const std::vector<std::string> all = DebugLog.Lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(logStart_, all.size())), all.end()};
}

std::vector<std::string> TTuningFixture::NewLogLines(const std::string& prefix) const
{
    std::vector<std::string> lines;
    for (const std::string& line : NewLogLines())
        if (line.starts_with(prefix))
            lines.push_back(line);
    return lines;
}

std::string TTuningFixture::WriteScript(const std::string& path, const std::string& text, bool executable)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
}

bool TTuningFixture::RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
