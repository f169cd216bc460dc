// SPDX-License-Identifier: GPL-2.0-or-later
// A small tmpfs mounted on a directory for a test's life, to fill: a real
// full disk for the writers. Mounting needs root; Mounted() says whether it
// worked (the test skips otherwise).
#pragma once

#include <string>

namespace larkspan::test {

class SmallDisk {
public:
    // size as tmpfs takes it: "200k", "1m".
    explicit SmallDisk(std::string path, const char* size = "1m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace larkspan::test
