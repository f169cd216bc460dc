// Placeholder until the command server lands.
#include "server/TcpServer.h"

// SetActive and Active share one flag, held in an Impl that is created with the server.
struct TIdTCPServer::Impl {
    bool active = false;
};

TIdTCPServer::TIdTCPServer() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
TIdTCPServer::~TIdTCPServer() = default;
void TIdTCPServer::SetActive(bool active) { impl_->active = active; }
bool TIdTCPServer::Active() const { return impl_->active; }
int TIdTCPServer::BoundPort() const { return 0; }
