#pragma once
// The first line corvane-printer-sim prints once it listens: "listening
// ADDR:PORT" on UDP, "listening PATH" on a pseudo-terminal (no Qt, for the
// tests that start it without QProcess).

#include <cstdint>
#include <string>

// What the banner names (the address or the link path); empty when line is
// no banner.
inline std::string kvSimBannerAddress(std::string line)
{
    static const std::string prefix = "listening ";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size())
        return std::string();
    return line.substr(prefix.size());
}

// The port of an "ADDR:PORT" the banner named; 0 for a link path.
inline uint16_t kvSimBannerPort(const std::string& address)
{
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 == address.size() || address.size() - colon > 6)
        return 0;
    unsigned long port = 0;
    for (std::size_t i = colon + 1; i < address.size(); ++i) {
        if (address[i] < '0' || address[i] > '9')
            return 0;
        port = port * 10 + static_cast<unsigned long>(address[i] - '0');
    }
    return port <= 0xFFFF ? static_cast<uint16_t>(port) : 0;
}
