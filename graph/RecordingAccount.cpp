// SPDX-License-Identifier: GPL-2.0-or-later
// The account of each recording in the log, said whatever "Show debug info"
// says: one line when it begins (its file, its channel, how long the device
// took to open when that was more than a second) and one when it ends (by
// which command or by itself, after how long, what it cost).
//
//   Recording into /srv/tv/news.ts began: channel 5
//   Recording into /srv/tv/news.ts ended by STOP after 30:00.4: 2,159,001,600 bytes in 1 file, 2 gaps,
//   13.4 s without data
//
// Invariants: per recording (a run of the graph's recording) at most one
// began line, always before any line about its data, and exactly one end
// line once it has stopped or ended by itself.
#include "app/Main.h"

#include "platform/log/DebugLog.h"
#include "platform/log/LogText.h"
#include "platform/text/DurationText.h"

#include <cstdio>

namespace {

using namespace std::chrono_literals;

// 2,159,001,600
std::string Thousands(std::int64_t n)
{
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string text = n < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

// 12:03.0, or 1:30:00.4 from an hour on.
std::string ClockText(std::chrono::steady_clock::duration span)
{
    const auto tenths = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::deci>>(span).count();
    const std::int64_t seconds = tenths / 10;
    char text[48];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                      static_cast<long long>(tenths % 10));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60), static_cast<long long>(tenths % 10));
    return text;
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "104,857,600 bytes in 2 files (film.mkv, film-2.mkv), 1 gap, 3.2 s without data"
std::string CostText(const TRecordingAccount& a)
{
    const std::size_t files = std::max<std::size_t>(a.files.size(), 1);
    std::string text = Thousands(a.bytes) + " bytes in " + std::to_string(files) + (files == 1 ? " file" : " files");
    if (a.files.size() > 1) {
        text += " (";
        for (std::size_t i = 0; i < a.files.size(); ++i)
            text += (i ? ", " : "") + BaseName(a.files[i]);
        text += ")";
    }
    if (a.gaps > 0)
        text += ", " + std::to_string(a.gaps) + (a.gaps == 1 ? " gap, " : " gaps, ") + SecondsText(a.lost) +
                " without data";
    return text;
}

std::string EndText(const TRecordingAccount& a, const std::string& by)
{
    std::string text = "Recording into " + a.file + " ended by " + by + " after " + ClockText(a.length) + ": ";
    if (!a.endedBecause.empty())
        text += a.endedBecause + "; ";
    else if (!a.began)
        text += "its device never opened; ";
    return text + CostText(a);
}

}  // namespace

void TfrmMain::RecordingChanged(const TRecordingAccount& recording)
{
    // A graph without a writer records nothing ("No dump filter!" said so).
    if (recording.file.empty()) {
        ReportServiceStatus(recording);
        return;
    }
    if (recording.run != accountRun_) {
        accountRun_ = recording.run;
        accountChannel_ = CurrentChannel;
        beganTold_ = false;
        endTold_ = false;
    }
    if (recording.began && !beganTold_) {
        beganTold_ = true;
        std::string line = "Recording into " + recording.file + " began";
        if (recording.opening > 1s)
            line += " after " + SecondsText(recording.opening);
        if (!accountChannel_.empty())
            line += ": channel " + accountChannel_;
        DebugLog.Add(LogText(line));
    }
    // Ended by itself, or stopped by the recorder (the stop's cause).
    const bool ended = recording.status == TRecordingStatus::Ended || recording.status == TRecordingStatus::WriterFailed;
    if ((ended || recording.status == TRecordingStatus::Idle) && !endTold_) {
        endTold_ = true;
        lastEnded_ = recording;
        DebugLog.Add(LogText(EndText(recording, ended ? "itself" : stopCause_)));
    }
    ReportServiceStatus(recording);
}
