// Address texts from the window's list: dotted addresses, names a search
// reported, and names for the system resolver.
#include "KvAddressResolver.h"

#include <gtest/gtest.h>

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

TEST(AddressResolver, ANameReportedByASearchReachesThatPrinter)
{
    kvForgetPrinterNames();
    kvRememberPrinterName("Office-1", "192.168.1.77");
    std::string address;
    ASSERT_TRUE(kvResolvePrinterAddress("Office-1", &address));
    EXPECT_EQ(address, "192.168.1.77");
    ASSERT_TRUE(kvResolvePrinterAddress("10.0.0.9", &address));
    EXPECT_EQ(address, "10.0.0.9");
    kvForgetPrinterNames();
}

TEST(AddressResolver, OtherNamesGoThroughTheSystemResolverOrFail)
{
    kvForgetPrinterNames();
    std::string address;
    ASSERT_TRUE(kvResolvePrinterAddress("localhost", &address));
    EXPECT_EQ(address.rfind("127.", 0), 0u) << address;

    for (const char* bad : {"no-such-printer.invalid", "", "1.2.3", "4294967295", "300.1.1.1"}) {
        address = "unchanged";
        EXPECT_FALSE(kvResolvePrinterAddress(bad, &address)) << bad;
        EXPECT_EQ(address, "unchanged") << bad;
    }
}
