// SPDX-License-Identifier: GPL-2.0-or-later
// A child's standard output and error as lines, bounded: lines are cut at
// kMaxLineBytes and at most kMaxBytes of lines are taken for one run (both
// streams together, whoever writes them: the child or what it left running);
// the rest is read and dropped, so a child that prints without end never
// blocks on a full pipe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// One line of a child's output.
struct TOutputLine {
    bool error = false;  // from its standard error, else from its standard output
    std::string text;    // without its LF (and a CR before it); a last line may have none
    bool cut = false;    // it was longer than kMaxLineBytes: the rest of it was dropped
};

// Where a child's output goes. Called on the one watcher thread
// (platform/os/ChildWatcher.h), which may call them long after the
// TChildProcess is gone, for as long as anything holds the pipes: what the
// functions use must live that long. A function that throws loses its line.
struct TChildOutput {
    static constexpr std::size_t kMaxLineBytes = 1024;
    static constexpr std::size_t kMaxBytes = 64 * 1024;  // of lines taken, per run
    // Each line, in the order read (the two streams interleaved as they come).
    std::function<void(const TOutputLine&)> line;
    // Once, when more comes after kMaxBytes were taken: nothing more is taken.
    std::function<void()> dropped;
};

// Cuts what a run's two streams send into lines for its TChildOutput,
// within the bounds above.
class TOutputLines {
public:
    explicit TOutputLines(TChildOutput output) : output_(std::move(output)) {}

    // Bytes read from standard output (error false) or standard error.
    void Add(bool error, const char* data, std::size_t size);
    // That stream has ended: its last line, without its LF, is given.
    void Finish(bool error);

private:
    struct Stream {
        std::string pending;
        bool skipping = false;  // within a line already cut
    };
    void Emit(bool error, bool cut);

    TChildOutput output_;
    Stream streams_[2];  // standard output, standard error
    std::size_t taken_ = 0;
    bool dropping_ = false;
};
