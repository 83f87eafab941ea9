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

TEST(AddressResolver, ANameTwoPrintersReportedIsRefusedNamingBoth)
{
    kvForgetPrinterNames();
    kvRememberPrinterName("Model-7", "192.168.1.20");
    kvRememberPrinterName("Model-7", "192.168.1.20");  // every query of a search is answered
    std::string address;
    ASSERT_TRUE(kvResolvePrinterAddress("Model-7", &address)) << "one printer, answering twice";
    kvRememberPrinterName("Model-7", "192.168.1.21");
    std::string why;
    address = "unchanged";
    EXPECT_FALSE(kvResolvePrinterAddress("Model-7", &address, &why));
    EXPECT_EQ(address, "unchanged");
    EXPECT_EQ(why, "Model-7 was reported by printers at 192.168.1.20, 192.168.1.21; choose one address");

    // A new search starts from nothing: the name is one printer's again.
    kvForgetPrinterNames();
    kvRememberPrinterName("Model-7", "192.168.1.21");
    ASSERT_TRUE(kvResolvePrinterAddress("Model-7", &address));
    EXPECT_EQ(address, "192.168.1.21");
    kvForgetPrinterNames();
}

TEST(AddressResolver, NamesKeptAreCapped)
{
    kvForgetPrinterNames();
    for (std::size_t i = 0; i < kMaxRememberedPrinterNames + 10; ++i)
        kvRememberPrinterName("flood-" + std::to_string(i), "10.1.2.3");
    std::string address;
    EXPECT_TRUE(kvResolvePrinterAddress(("flood-" + std::to_string(kMaxRememberedPrinterNames - 1)).c_str(), &address));
    std::string why;
    EXPECT_FALSE(kvResolvePrinterAddress(("flood-" + std::to_string(kMaxRememberedPrinterNames)).c_str(), &address, &why));
    EXPECT_EQ(why, "no IPv4 address for flood-" + std::to_string(kMaxRememberedPrinterNames));
    kvForgetPrinterNames();
}

TEST(AddressResolver, OnlyAddressesOfOnePrinterAreTargets)
{
    for (const char* one : {"192.168.1.25", "127.0.0.1", "10.0.0.255"})
        EXPECT_EQ(kvNotOnePrinterReason(one), "") << one;
    EXPECT_EQ(kvNotOnePrinterReason("255.255.255.255"), "255.255.255.255 is the broadcast address of every local network");
    EXPECT_EQ(kvNotOnePrinterReason("0.0.0.0"), "0.0.0.0 is the wildcard address, not a printer");
    EXPECT_EQ(kvNotOnePrinterReason("224.0.0.251"), "224.0.0.251 is a multicast address");
    EXPECT_EQ(kvNotOnePrinterReason("239.255.255.250"), "239.255.255.250 is a multicast address");
}
