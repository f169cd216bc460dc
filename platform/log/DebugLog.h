// The DebugLog: the program's one diagnostic channel. Append-only, in memory,
// echoed to standard error as each line is added (so a service keeps its log
// in the journal), and followed by at most one viewer (the debug window's
// Memo1, ui/DebugLogView.h).
// Invariant: lines appear whole, in the order of the Add calls, from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TDebugLog {
public:
    // Appends one line exactly as given; never fails towards its caller.
    // A text holding CR LF shows as two lines.
    void Add(const std::string& text);

    // Makes wake the one follower (an empty wake detaches it); every line
    // is unseen by a new follower. wake runs on the adding thread, under the
    // log's lock, once for the first line added after the follower last took
    // its lines: it may only schedule the taking, never Add.
    void Follow(std::function<void()> wake);
    // The lines added since the follower last took them; arms wake again.
    std::vector<std::string> TakeUnseen();

    // A copy of the lines added so far, each as it was passed to Add.
    std::vector<std::string> Lines() const;
    std::size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::function<void()> wake_;
    std::size_t seen_ = 0;      // lines the follower has taken
    bool wakePending_ = false;  // wake ran and the follower has not taken since
};

extern TDebugLog DebugLog;
