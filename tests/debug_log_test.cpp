// SPDX-License-Identifier: GPL-2.0-or-later
// The DebugLog's bound: memory and the window keep the most recent lines
// only, in lines and in bytes, while standard error gets every line.
#include "tests/support/MainFixture.h"
#include "tests/support/TestKind.h"
#include "ui/Debug.h"
#include "platform/log/DebugLog.h"

#include <QTextBlock>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace larkspan::test;

namespace {

// Standard error of the whole process goes to a file while this lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::string& path)
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr()
    {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

std::string Numbered(const char* kind, int n, std::size_t length)
{
    char head[64];
    std::snprintf(head, sizeof head, "%s %06d ", kind, n);
    std::string line(head);
    line.resize(std::max(length, line.size()), 'x');
    return line;
}

std::size_t BytesOf(const std::vector<std::string>& lines)
{
    std::size_t bytes = 0;
    for (const auto& line : lines)
        bytes += line.size();
    return bytes;
}

}  // namespace

TEST_KIND(DebugLogBound, unit, threads);
TEST(DebugLogBound, KeepsTheNewestLinesInMemoryAndTheWindowAndEveryLineOnStderr)
{
    MainFixture f;
    QPlainTextEdit& memo = f->DebugForm->Memo1;
    TempDir dir;
    constexpr int kLong = 3000, kShort = 7000;
    constexpr std::size_t kLongBytes = 2000;  // 6 MB in all, beyond the byte bound
    {
        const CapturedStderr captured(dir / "stderr");

        for (int n = 0; n < kLong; ++n)
            DebugLog.Add(Numbered("long", n, kLongBytes));
        std::vector<std::string> lines = DebugLog.Lines();
        EXPECT_LE(BytesOf(lines), TDebugLog::kMaxBytes);
        EXPECT_GT(BytesOf(lines) + kLongBytes, TDebugLog::kMaxBytes);
        // The newest lines, without a gap.
        ASSERT_EQ(lines.back(), Numbered("long", kLong - 1, kLongBytes));
        for (std::size_t k = 0; k < lines.size(); ++k)
            ASSERT_EQ(lines[lines.size() - 1 - k], Numbered("long", kLong - 1 - static_cast<int>(k), kLongBytes));
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return memo.document()->lastBlock().text().startsWith("long 002999"); }, std::chrono::seconds(120)));
        EXPECT_LE(static_cast<std::size_t>(memo.document()->characterCount()), TDebugLog::kMaxBytes);
        EXPECT_TRUE(memo.document()->firstBlock().text().startsWith("long 00"));

        for (int n = 0; n < kShort; ++n)
            DebugLog.Add(Numbered("short", n, 0));
        lines = DebugLog.Lines();
        ASSERT_EQ(lines.size(), TDebugLog::kMaxLines);
        EXPECT_EQ(lines.front(), Numbered("short", kShort - static_cast<int>(TDebugLog::kMaxLines), 0));
        EXPECT_EQ(lines.back(), Numbered("short", kShort - 1, 0));
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return memo.document()->lastBlock().text() == QString::fromStdString(lines.back()); },
            std::chrono::seconds(120)));
        EXPECT_LE(static_cast<std::size_t>(memo.blockCount()), TDebugLog::kMaxLines);
        EXPECT_TRUE(memo.document()->firstBlock().text().startsWith("short "));
    }

    // Standard error has every line, in order.
    std::string expected;
    for (int n = 0; n < kLong; ++n)
        expected += Numbered("long", n, kLongBytes) + "\n";
    for (int n = 0; n < kShort; ++n)
        expected += Numbered("short", n, 0) + "\n";
    const std::string written = ReadFile(dir / "stderr");
    EXPECT_NE(written.find(expected), std::string::npos) << "stderr holds " << written.size() << " bytes";
}

// A mark taken before lines that the bound has since dropped gives the lines
// still held; a later mark only the lines after it.
TEST(DebugLogBound, LinesSinceAMarkSkipWhatWasDropped)
{
    const std::uint64_t early = DebugLog.Count();
    for (std::size_t n = 0; n < TDebugLog::kMaxLines + 10; ++n)
        DebugLog.Add(Numbered("mark", static_cast<int>(n), 0));
    const std::uint64_t late = DebugLog.Count();
    DebugLog.Add("after the mark");
    EXPECT_EQ(DebugLog.Count(), late + 1);
    const auto sinceEarly = DebugLog.LinesSince(early);
    ASSERT_EQ(sinceEarly.size(), TDebugLog::kMaxLines);
    EXPECT_EQ(sinceEarly.front(), Numbered("mark", 11, 0));
    EXPECT_EQ(DebugLog.LinesSince(late), std::vector<std::string>{"after the mark"});
    EXPECT_TRUE(DebugLog.LinesSince(late + 1).empty());
}
