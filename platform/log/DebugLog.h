// SPDX-License-Identifier: GPL-2.0-or-later
// The DebugLog: the program's one diagnostic channel. Append-only, in memory,
// echoed to standard error as each line is added (so a service keeps its log
// in the journal), and followed by at most one viewer (the debug window's
// Memo1, ui/DebugLogView.h).
// Invariants: lines appear whole, in the order of the Add calls, from any
// thread. Memory keeps the most recent lines only (kMaxLines, kMaxBytes), so
// a server that runs for months, or is fed long bad names, does not grow;
// standard error gets every line. The one DebugLog is never destroyed: a
// thread that still adds while the process ends (the child watcher reading
// what a tuner left running, a pipeline's) finds it whole.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TDebugLog {
public:
    // What the log, and a viewer, hold at most. The newest line is always
    // held, however long.
    static constexpr std::size_t kMaxLines = 5000;
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

    // Appends one line; never fails towards its caller. A text holding CR LF
    // shows as two lines (the program's own texts use it); every other byte
    // goes through LogText (platform/log/LogText.h), so no other byte can
    // start a line or drive a terminal. Callers pass outside text through
    // LogText themselves wherever it could hold CR LF.
    void Add(const std::string& text);
    // Writes text to standard error alone, escaped whole by LogText (so one
    // line, CR LF too), and holds nothing: for floods
    // (PlatformLog::AddToStderr). Whole, and after the lines that the
    // calling thread added.
    void Echo(const std::string& text);

    // Makes wake the one follower (an empty wake detaches it); every line
    // held is unseen by a new follower. wake runs on the adding thread, under
    // the log's lock, once for the first line added after the follower last
    // took its lines: it may only schedule the taking, never Add.
    void Follow(std::function<void()> wake);
    // The lines held that the follower has not taken yet (lines dropped by
    // the bound before it took them are gone); arms wake again.
    std::vector<std::string> TakeUnseen();

    // A copy of the lines held, oldest first, each as Add stored it.
    std::vector<std::string> Lines() const;
    // Of those, the lines from the mark'th line ever added on (a mark taken
    // from Count()).
    std::vector<std::string> LinesSince(std::uint64_t mark) const;
    // How many lines were ever added.
    std::uint64_t Count() const;

private:
    void EchoInTurn(std::uint64_t turn, const std::string& text);

    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;    // of lines_
    std::uint64_t added_ = 0;  // lines ever added; lines_.back() is line added_ - 1
    std::function<void()> wake_;
    std::uint64_t seen_ = 0;    // lines ever added that the follower has taken
    bool wakePending_ = false;  // wake ran and the follower has not taken since

    // Standard error gets the lines in the order of the log, written outside
    // its lock: a slow reader of stderr holds up only the callers of Add.
    std::mutex echoMutex_;
    std::condition_variable echoTurn_;
    std::uint64_t echoed_ = 0;  // lines written to standard error, in order
};

extern TDebugLog& DebugLog;
