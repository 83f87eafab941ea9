#include "KvCliPorts.h"

#include "KvPortListing.h"

#include <cstring>

namespace {

// The window's listing buffer size.
constexpr unsigned kListingCapacity = 4096;

bool printListing(std::FILE* out, const char* kind, int (*list)(char*, unsigned))
{
    char buffer[kListingCapacity];
    const int count = list(buffer, sizeof buffer);
    const char* entry = buffer;
    for (int i = 0; i < count && *entry != '\0'; ++i) {
        if (std::fprintf(out, "%s %s\n", kind, entry) < 0)
            return false;
        entry += std::strlen(entry) + 1;
    }
    return true;
}

}  // namespace

bool kvCliPrintPorts(std::FILE* out)
{
    return printListing(out, "com", enumComPortNames) && printListing(out, "usb", enumUsbPortPaths)
        && std::fflush(out) == 0;
}
