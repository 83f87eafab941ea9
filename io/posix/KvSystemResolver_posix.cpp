#include "KvAddressResolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool kvSystemResolveIPv4(const char* name, std::string* dottedAddress)
{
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
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr)
            continue;
        const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        // A host route (/32, /31) has no broadcast address of its own.
        if (mask != 0xFFFFFFFFu && mask != 0xFFFFFFFEu)
            addresses.push_back(address | ~mask);
        if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr
            || entry->ifa_broadaddr->sa_family != AF_INET)
            continue;
        // An address given without a broadcast ("ip addr add A/24") comes
        // back with the address itself in its place: the host's own address
        // is no broadcast, and a printer simulated on this host has it.
        const uint32_t broadcast = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr);
        if (broadcast != address)
            addresses.push_back(broadcast);
    }
    ::freeifaddrs(list);
    return addresses;
}
