#include "KvPortListing.h"

#include <cstring>

namespace {

// The size of buffer the listings are given: a few dozen device names fit.
constexpr unsigned kListingCapacity = 4096;

std::vector<std::string> runListing(int (*listing)(char*, unsigned))
{
    // Zeroed, because a listing that stores nothing leaves the buffer as is.
    char buffer[kListingCapacity] = {};
    const int count = listing(buffer, kListingCapacity);
    return kvMultiStringEntries(buffer, kListingCapacity, count > 0 ? unsigned(count) : 0u);
}

}  // namespace

std::vector<std::string> kvMultiStringEntries(const char* buffer, unsigned capacity, unsigned count)
{
    std::vector<std::string> entries;
    unsigned offset = 0;
    while (entries.size() < count && offset < capacity && buffer[offset] != '\0') {
        const void* end = std::memchr(buffer + offset, '\0', capacity - offset);
        if (end == nullptr)
            break;  // unterminated tail: never read past the buffer
        const unsigned length = unsigned(static_cast<const char*>(end) - (buffer + offset));
        entries.emplace_back(buffer + offset, length);
        offset += length + 1;
    }
    return entries;
}

std::vector<std::string> kvListComPortNames()
{
    return runListing(enumComPortNames);
}

std::vector<std::string> kvListUsbPortPaths()
{
    return runListing(enumUsbPortPaths);
}
