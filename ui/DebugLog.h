// The DebugLog: the program's one diagnostic channel. Append-only, in memory,
// shown in the debug window's Memo1 and echoed to standard error as each line
// is added (so a service keeps its log in the journal).
// Invariants: lines appear whole, in the order of the Add calls, from any
// thread. Memory keeps the most recent lines only (kMaxLines, kMaxBytes), so
// a server that runs for months, or is fed long bad names, does not grow;
// standard error gets every line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class QPlainTextEdit;

class TDebugLog {
public:
    // What the log and the window hold at most. The newest line is always
    // held, however long.
    static constexpr std::size_t kMaxLines = 5000;
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

    // Appends one line exactly as given; never fails towards its caller.
    // A text holding CR LF shows as two lines.
    void Add(const std::string& text);

    // Main thread: show the lines held and every later one in memo, which
    // is kept within the same bounds (nullptr detaches).
    void AttachMemo(QPlainTextEdit* memo);

    // A copy of the lines held, oldest first, each as it was passed to Add.
    std::vector<std::string> Lines() const;
    // Of those, the lines from the mark'th line ever added on (a mark taken
    // from Count()).
    std::vector<std::string> LinesSince(std::uint64_t mark) const;
    // How many lines were ever added.
    std::uint64_t Count() const;

private:
    void FlushToMemo();
    void EchoInTurn(std::uint64_t turn, const std::string& text);

    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    std::size_t bytes_ = 0;          // of lines_
    std::uint64_t added_ = 0;        // lines ever added; lines_.back() is line added_ - 1
    QPlainTextEdit* memo_ = nullptr;
    std::uint64_t shown_ = 0;        // lines ever added that the memo has had its turn to show
    bool flushPosted_ = false;

    // Standard error gets the lines in the order of the log, written outside
    // its lock: a slow reader of stderr holds up only the callers of Add.
    std::mutex echoMutex_;
    std::condition_variable echoTurn_;
    std::uint64_t echoed_ = 0;       // lines written to standard error, in order
};

extern TDebugLog DebugLog;
