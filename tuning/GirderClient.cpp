// Placeholder until tuning lands.
#include "tuning/GirderClient.h"

TGirderClient::TGirderClient(const std::string& host, std::int32_t port, const std::string& password)
    : ServerHost(host), ServerPort(port), ServerPassword(password)
{
}
