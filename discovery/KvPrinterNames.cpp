/*
 * Keeps, under one mutex, a map from each reported printer name to the distinct addresses that
 * gave it. Receive threads of a search may add names at the same time while another thread looks
 * one up.
 */
#include "KvPrinterNames.h"

#include "KvAddressResolver.h"

#include <algorithm>

namespace {

std::string joined(const std::vector<std::string>& addresses)
{
    std::string text;
    for (const std::string& address : addresses)
        text += (text.empty() ? "" : ", ") + address;
    return text;
}

}  // namespace

void KvPrinterNames::remember(const std::string& name, const std::string& dottedAddress)
{
    if (name.empty() || kvIsDottedIPv4(name.c_str()) || !kvIsDottedIPv4(dottedAddress.c_str()))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = names.find(name);
    if (known == names.end()) {
        // Checked before operator[], which would itself insert the name. A full map still accepts
        // further addresses for names it knows, so ambiguity is still noticed.
        if (names.size() < kMaxNames)
            names[name].push_back(dottedAddress);
        return;
    }
    std::vector<std::string>& addresses = known->second;
    if (std::find(addresses.begin(), addresses.end(), dottedAddress) == addresses.end())
        addresses.push_back(dottedAddress);
}

void KvPrinterNames::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    names.clear();
}

KvPrinterNames::Lookup KvPrinterNames::lookUp(const std::string& name, std::string* dottedAddress,
                                              std::string* why) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = names.find(name);
    if (found == names.end())
        return Lookup::Unknown;
    // Never empty, since a name is only stored together with its first address; front() below
    // relies on that.
    const std::vector<std::string>& addresses = found->second;
    if (addresses.size() > 1) {
        *why = name + " was reported by printers at " + joined(addresses) + "; choose one address";
        return Lookup::Ambiguous;
    }
    *dottedAddress = addresses.front();
    return Lookup::Found;
}
