// Placeholder until tuning lands.
#include "platform/TcpClient.h"

TIdTCPClient::TIdTCPClient(std::string host, int port) : host_(std::move(host)), port_(port) {}
TIdTCPClient::~TIdTCPClient() = default;
