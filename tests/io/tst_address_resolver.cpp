// Address texts: dotted addresses, names for the system resolver, and the
// addresses that name no single printer.
#include "KvAddressResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string dotted(uint32_t address)
{
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.'
        + std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// An address ending in .255 that is no broadcast address of this host's
// networks: elsewhere it can be one printer (in a /23, say). Which one
// depends on the host, so it comes from the host's own list.
std::string dot255OfNoLocalNetwork()
{
    const std::vector<uint32_t> local = kvHostBroadcastAddresses();
    for (uint32_t address = 0x0A0000FFu;; address += 0x100)  // 10.0.0.255, 10.0.1.255, ...
        if (std::find(local.begin(), local.end(), address) == local.end())
            return dotted(address);
}

}  // namespace

TEST(AddressResolver, DottedTextsOnly)
{
    struct {
        const char* text;
        bool dotted;
    } cases[] = {{"192.168.1.50", true}, {"255.255.255.255", true}, {"0.0.0.0", true},
                 {"1.2.3", false},       {"256.1.1.1", false},      {" 1.2.3.4", false},
                 {"1.2.3.4 ", false},    {"+1.2.3.4", false},       {"Office-1", false},
                 {"", false},            {nullptr, false}};
    for (const auto& c : cases)
        EXPECT_EQ(kvIsDottedIPv4(c.text), c.dotted) << (c.text ? c.text : "(null)");
}

TEST(AddressResolver, NamesGoThroughTheSystemResolverOrFail)
{
    std::string address;
    ASSERT_TRUE(kvResolvePrinterAddress("10.0.0.9", &address));
    EXPECT_EQ(address, "10.0.0.9");
    ASSERT_TRUE(kvResolvePrinterAddress("localhost", &address));
    EXPECT_EQ(address.rfind("127.", 0), 0u) << address;

    for (const char* bad : {"no-such-printer.invalid", "", "1.2.3", "4294967295", "300.1.1.1"}) {
        address = "unchanged";
        EXPECT_FALSE(kvResolvePrinterAddress(bad, &address)) << bad;
        EXPECT_EQ(address, "unchanged") << bad;
    }

    // An IPv6 address is said to be one, not looked up as a name.
    for (const char* v6 : {"::1", "[::1]", "fe80::1%eth0", "2001:db8::5"}) {
        std::string why;
        EXPECT_FALSE(kvResolvePrinterAddress(v6, &address, &why)) << v6;
        EXPECT_EQ(why, std::string("IPv6 is not supported: ") + v6);
    }
}

TEST(AddressResolver, OnlyAddressesOfOnePrinterAreTargets)
{
    for (const std::string& one : {std::string("192.168.1.25"), std::string("127.0.0.1"), dot255OfNoLocalNetwork()})
        EXPECT_EQ(kvNotOnePrinterReason(one), "") << one;
    // Loopback's 127.255.255.255 at least, inside the private network too.
    const std::vector<uint32_t> local = kvHostBroadcastAddresses();
    EXPECT_FALSE(local.empty());
    for (uint32_t broadcast : local) {
        if (broadcast != 0xFFFFFFFFu) {
            EXPECT_EQ(kvNotOnePrinterReason(dotted(broadcast)),
                      dotted(broadcast) + " is the broadcast address of a local network");
        }
    }
    EXPECT_EQ(kvNotOnePrinterReason("255.255.255.255"), "255.255.255.255 is the broadcast address of every local network");
    EXPECT_EQ(kvNotOnePrinterReason("0.0.0.0"), "0.0.0.0 is the wildcard address, not a printer");
    EXPECT_EQ(kvNotOnePrinterReason("224.0.0.251"), "224.0.0.251 is a multicast address");
    EXPECT_EQ(kvNotOnePrinterReason("239.255.255.250"), "239.255.255.250 is a multicast address");
}
