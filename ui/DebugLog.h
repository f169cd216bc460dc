// The DebugLog: the program's one diagnostic channel. Append-only, in memory,
// shown in the debug window's Memo1 and echoed to standard error as each line
// is added (so a service keeps its log in the journal).
// Invariant: lines appear whole, in the order of the Add calls, from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class QPlainTextEdit;

class TDebugLog {
public:
    // Appends one line exactly as given; never fails towards its caller.
    // A text holding CR LF shows as two lines.
    void Add(const std::string& text);

    // Main thread: show every line, past and future, in memo (nullptr detaches).
    void AttachMemo(QPlainTextEdit* memo);

    // A copy of the lines added so far, each as it was passed to Add.
    std::vector<std::string> Lines() const;
    std::size_t Count() const;

private:
    void FlushToMemo();

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    QPlainTextEdit* memo_ = nullptr;
    std::size_t shown_ = 0;       // lines already in the memo
    bool flushPosted_ = false;
};

extern TDebugLog DebugLog;
