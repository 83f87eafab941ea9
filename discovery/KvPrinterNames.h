#pragma once
// The printer names one search heard, each with every address that reported
// it, so that choosing a name from the search's list reaches that very
// printer. Owned by the search that filled it; the front that offers the
// names resolves a chosen one before it builds a request.
//
// Any host on the network may answer a search: at most kMaxNames names are
// kept, and a name reported from two addresses is ambiguous.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class KvPrinterNames {
public:
    static constexpr std::size_t kMaxNames = 1024;

    enum class Lookup { Unknown, Found, Ambiguous };

    // A name that is itself a dotted address, or an address that is not
    // one, is not kept.
    void remember(const std::string& name, const std::string& dottedAddress);
    void clear();

    // Found: *dottedAddress is the one printer's address. Ambiguous: *why
    // names every address, so the operator can pick one. Unknown: this
    // search did not hear the name.
    Lookup lookUp(const std::string& name, std::string* dottedAddress, std::string* why) const;

private:
    mutable std::mutex mutex;
    std::map<std::string, std::vector<std::string>> names;
};
