// Another program's listening socket on an ephemeral port, held for the
// holder's life: the port is known before anything tries to bind it.
#pragma once

#include "platform/os/UniqueFd.h"

#include <netinet/in.h>

namespace larkspan::test {

class PortHolder {
public:
    explicit PortHolder(bool reuseAddress = false, in_addr_t address = INADDR_ANY);
    int Port() const { return port_; }

private:
    UniqueFd fd_;
    int port_ = 0;
};

}  // namespace larkspan::test
