// SPDX-License-Identifier: GPL-2.0-or-later
// How often each file of a directory was finished after being written: a
// writer's close of a file it opened for writing (one that writes a file
// aside and renames it into place closes it under its new name).
// A recording writes each of its files once; a second count is a file
// written over. A close that leaves the file empty (a retry that got no
// data, opening its own empty file again) is not counted. Read from
// inotify, so the test sees what the server did, not what it says; call
// Counts often, since a file's size is looked at when its event is read.
#pragma once

#include "platform/os/UniqueFd.h"

#include <map>
#include <string>

namespace larkspan::test {

class TFileWrites {
public:
    // Watches dir (an existing directory); throws when it cannot.
    explicit TFileWrites(const std::string& dir);
    // The counts so far, by the file's own name; reads what came since the
    // last call (call it now and then: the kernel's queue is bounded).
    const std::map<std::string, int>& Counts();
    // Whether the kernel's queue overflowed (counts are then incomplete).
    bool Overflowed() const { return overflowed_; }

private:
    std::string dir_;
    UniqueFd fd_;
    std::map<std::string, int> counts_;
    bool overflowed_ = false;
};

}  // namespace larkspan::test
