/*
 * Starts each request with its port and protocol records zeroed.
 */
#include "KvOperationRequest.h"

#include <cstring>

KvOperationRequest::KvOperationRequest()
{
    std::memset(&port, 0, sizeof port);
    std::memset(&proto, 0, sizeof proto);
}
