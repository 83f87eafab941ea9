// Address texts: dotted addresses, names for the system resolver, and the
// names a search reported.
#include "KvAddressResolver.h"
#include "KvPrinterNames.h"

#include <gtest/gtest.h>

// Checks how address texts are judged, resolved and matched with names a search reported, without
// needing a printer. The free functions take one text at a time and are tried with accepted and
// refused forms. KvPrinterNames holds state: remember adds pairs of name and address, lookUp
// answers Found, Unknown or Ambiguous, and clear must come before a new search so that old pairs
// do not make a name ambiguous.
TEST(AddressResolver, DottedTextsOnly)
{
    // The match is exact: spaces at either end, a sign, a missing part or a part above 255 make
    // the text no dotted address, and null is allowed as input.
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
        // Set again for each text, to show that a failed call leaves the caller's address alone.
        address = "unchanged";
        EXPECT_FALSE(kvResolvePrinterAddress(bad, &address)) << bad;
        EXPECT_EQ(address, "unchanged") << bad;
    }
}

TEST(PrinterNames, ANameReportedByASearchNamesThatPrinter)
{
    KvPrinterNames names;
    names.remember("Office-1", "192.168.1.77");
    names.remember("192.168.1.78", "192.168.1.78");  // an address is no name
    std::string address;
    std::string why;
    EXPECT_EQ(names.lookUp("Office-1", &address, &why), KvPrinterNames::Lookup::Found);
    EXPECT_EQ(address, "192.168.1.77");
    EXPECT_EQ(names.lookUp("192.168.1.78", &address, &why), KvPrinterNames::Lookup::Unknown);
    EXPECT_EQ(names.lookUp("Office-2", &address, &why), KvPrinterNames::Lookup::Unknown);
}

TEST(PrinterNames, ANameTwoPrintersReportedIsAmbiguousNamingBoth)
{
    KvPrinterNames names;
    names.remember("Model-7", "192.168.1.20");
    names.remember("Model-7", "192.168.1.20");  // every query of a search is answered
    std::string address;
    std::string why;
    ASSERT_EQ(names.lookUp("Model-7", &address, &why), KvPrinterNames::Lookup::Found) << "one printer, answering twice";
    names.remember("Model-7", "192.168.1.21");
    // An ambiguous name must not hand out either address; the caller gets only the reason, which
    // lists both.
    address = "unchanged";
    EXPECT_EQ(names.lookUp("Model-7", &address, &why), KvPrinterNames::Lookup::Ambiguous);
    EXPECT_EQ(address, "unchanged");
    EXPECT_EQ(why, "Model-7 was reported by printers at 192.168.1.20, 192.168.1.21; choose one address");

    // A new search starts from nothing: the name is one printer's again.
    names.clear();
    names.remember("Model-7", "192.168.1.21");
    ASSERT_EQ(names.lookUp("Model-7", &address, &why), KvPrinterNames::Lookup::Found);
    EXPECT_EQ(address, "192.168.1.21");
}

TEST(PrinterNames, NamesKeptAreCapped)
{
    KvPrinterNames names;
    // All names share one address, so the cap applies to names and not to printers.
    for (std::size_t i = 0; i < KvPrinterNames::kMaxNames + 10; ++i)
        names.remember("flood-" + std::to_string(i), "10.1.2.3");
    std::string address;
    std::string why;
    // Indexes start at 0, so the name at kMaxNames - 1 is the last one kept and the next is
    // dropped. Names remembered earlier are not pushed out by later ones.
    EXPECT_EQ(names.lookUp("flood-" + std::to_string(KvPrinterNames::kMaxNames - 1), &address, &why),
              KvPrinterNames::Lookup::Found);
    EXPECT_EQ(names.lookUp("flood-" + std::to_string(KvPrinterNames::kMaxNames), &address, &why),
              KvPrinterNames::Lookup::Unknown);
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
