// SPDX-License-Identifier: GPL-2.0-or-later
// Ports for tests: one that refuses, one free for UDP, one held open for the
// holder's life, and the one a process listens on.
#pragma once

#include "platform/os/UniqueFd.h"

#include <netinet/in.h>
#include <sys/types.h>

namespace larkspan::test {

// A TCP port on 127.0.0.1 that refuses connections for as long as the tests run.
int RefusingPort();

// A UDP port on loopback that nobody had bound a moment ago.
int FreeUdpPort();

// The TCP port process pid listens on; 0 while it listens on none.
int ListeningPort(pid_t pid);

// Another program's listening socket on an ephemeral port, held for the
// holder's life: the port is known before anything tries to bind it.
class PortHolder {
public:
    explicit PortHolder(bool reuseAddress = false, in_addr_t address = INADDR_ANY);
    int Port() const { return port_; }

private:
    UniqueFd fd_;
    int port_ = 0;
};

}  // namespace larkspan::test
