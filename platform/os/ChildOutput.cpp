// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/os/ChildOutput.h"

// Turns raw chunks of two streams into bounded lines. Add gathers bytes per stream across calls
// until an LF or the length limit, Finish flushes a remainder that had no LF, and both hand over
// through Emit, which charges the two streams to one byte budget.
void TOutputLines::Add(bool error, const char* data, std::size_t size)
{
    Stream& stream = streams_[error ? 1 : 0];
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (!stream.skipping)
                Emit(error, false);
            stream.skipping = false;
            stream.pending.clear();
            continue;
        }
        if (stream.skipping)
            continue;
        stream.pending += c;
        // A line of exactly 1024 bytes stays whole; the 1025th byte causes the cut.
        if (stream.pending.size() > TChildOutput::kMaxLineBytes) {
            stream.pending.resize(TChildOutput::kMaxLineBytes);
            Emit(error, true);
            stream.pending.clear();
            stream.skipping = true;  // the rest of this line
        }
    }
}

void TOutputLines::Finish(bool error)
{
    Stream& stream = streams_[error ? 1 : 0];
    if (!stream.pending.empty() && !stream.skipping)
        Emit(error, false);
    stream.pending.clear();
    stream.skipping = false;
}

void TOutputLines::Emit(bool error, bool cut)
{
    if (dropping_)
        return;
    std::string& text = streams_[error ? 1 : 0].pending;
    try {
        if (taken_ + text.size() > TChildOutput::kMaxBytes) {
            // Set before the callback runs, so that even one that throws is not called again.
            dropping_ = true;
            if (output_.dropped)
                output_.dropped();
            return;
        }
        taken_ += text.size();
        // A cut text stops mid-line, so a CR at its end is content.
        if (!cut && text.ends_with('\r'))
            text.pop_back();
        if (output_.line)
            output_.line(TOutputLine{error, text, cut});
    } catch (...) {
        // The watcher serves every child: a failing line costs that line only.
    }
}
