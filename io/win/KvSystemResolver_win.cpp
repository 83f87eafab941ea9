/*
 * Asks Windows for the first IPv4 address of a host name, and works out the broadcast addresses of
 * this host's networks from its address table. The two functions share no state; they report
 * failure as false and as an empty list.
 */
#include "KvWindows_win.h"

#include <iphlpapi.h>

#include "KvAddressResolver.h"
#include "KvWinsockUse_win.h"

#include <vector>

bool kvSystemResolveIPv4(const char* name, std::string* dottedAddress)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    // getaddrinfo needs Winsock started; the caller may hold no socket.
    KvWinsockUse winsock;
    if (!winsock.isStarted())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &results) != 0 || results == nullptr)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(results);
    if (ok)
        *dottedAddress = text;
    return ok;
}

std::vector<uint32_t> kvHostBroadcastAddresses()
{
    std::vector<uint32_t> addresses;
    ULONG size = 0;
    // Called without a buffer to learn the size; a table that outgrows it before the second call
    // gives an empty list.
    if (GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return addresses;
    std::vector<unsigned char> buffer(size);
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
    if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR)
        return addresses;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const uint32_t address = ntohl(table->table[i].dwAddr);
        const uint32_t mask = ntohl(table->table[i].dwMask);
        // A host route (/32, /31) has no broadcast address of its own.
        if (mask != 0xFFFFFFFFu && mask != 0xFFFFFFFEu)
            addresses.push_back(address | ~mask);
    }
    return addresses;
}
