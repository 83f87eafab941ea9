// Discovery replies of any size and content: recognised only when exactly
// 184 bytes with the reply prefix; every reported text is bounded.
#include "KvNetDiscovery.h"

#include <cstdlib>
#include <cstring>

namespace {

int reports = 0;

void onFound(const char* localIp, const char* mac, const char* address, const char* name, void*)
{
    if (std::strlen(localIp) >= 100 || std::strlen(mac) != 17 || std::strlen(address) > 15
        || std::strlen(name) > 128)
        std::abort();
    ++reports;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t sender;
    std::memcpy(&sender, data, sizeof sender);
    data += 4;
    size -= 4;
    DiscoveryContext context;
    std::strcpy(context.localIp, "10.0.0.1");
    context.onFound = onFound;
    const int before = reports;
    // Copy into a buffer of exactly this size so reads past it are caught.
    uint8_t* datagram = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    std::memcpy(datagram, data, size);
    parseDiscoveryReply(datagram, static_cast<int>(size), sender, 0, &context);
    std::free(datagram);
    const bool recognised = size == 184 && std::memcmp(data, "EPSONq", 6) == 0;
    if ((reports != before) != recognised)
        std::abort();
    return 0;
}
