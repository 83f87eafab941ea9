#include "win/KvWindows_win.h"

#include "KvDiagnostics.h"
#include "KvHostIPEnumerator_win.h"

#include <cstdio>
#include <cstring>

KvHostIPEnumerator_win::KvHostIPEnumerator_win()
{
    WSADATA data;
    winsockStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!winsockStarted)
        kvDiagnostic(KvDiagnostic::Error, "Unable to load Winsock\n");
}

KvHostIPEnumerator_win::~KvHostIPEnumerator_win()
{
    // An unmatched clean-up would end another user's Winsock start-up.
    if (winsockStarted)
        WSACleanup();
}

std::vector<std::string> KvHostIPEnumerator_win::hostAddresses()
{
    std::vector<std::string> addresses;
    char hostName[300];
    std::memset(hostName, 0, sizeof hostName);
    if (::gethostname(hostName, sizeof hostName) != 0)
        return addresses;
    // The host entry lives in Winsock's per-thread storage: it is read to
    // the end before any other Winsock call.
    const hostent* entry = ::gethostbyname(hostName);
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list == nullptr)
        return addresses;
    for (char** address = entry->h_addr_list; *address != nullptr; ++address) {
        in_addr ipv4;
        std::memcpy(&ipv4, *address, sizeof ipv4);
        addresses.emplace_back(::inet_ntoa(ipv4));
    }
    return addresses;
}
