// The names one search heard: the address each names, ambiguity, the cap.
#include "KvPrinterNames.h"

#include <gtest/gtest.h>

#include <string>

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
    // Each name is different and the address is the same throughout, so the cap being reached is
    // one on names.
    for (std::size_t i = 0; i < KvPrinterNames::kMaxNames + 10; ++i)
        names.remember("flood-" + std::to_string(i), "10.1.2.3");
    std::string address;
    std::string why;
    // Counting starts at 0, so kMaxNames - 1 is the last name that fits and kMaxNames the first
    // turned away: a full table keeps what it has.
    EXPECT_EQ(names.lookUp("flood-" + std::to_string(KvPrinterNames::kMaxNames - 1), &address, &why),
              KvPrinterNames::Lookup::Found);
    EXPECT_EQ(names.lookUp("flood-" + std::to_string(KvPrinterNames::kMaxNames), &address, &why),
              KvPrinterNames::Lookup::Unknown);
}
