#include "KvAddressResolver.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

std::mutex namesMutex;
std::map<std::string, std::string>& printerNames()
{
    static std::map<std::string, std::string> names;
    return names;
}

// Digits and dots only, but not a valid address ("1.2.3", "300.1.1.1"): a
// typing error, which the system resolver would still turn into some address.
bool looksNumeric(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p)
        if ((*p < '0' || *p > '9') && *p != '.')
            return false;
    return true;
}

bool isUsableUnicast(const std::string& dotted)
{
    return dotted != "255.255.255.255" && dotted != "0.0.0.0";
}

} // namespace

bool kvIsDottedIPv4(const char* text)
{
    if (text == nullptr)
        return false;
    unsigned parts[4];
    char trailing = 0;
    if (std::sscanf(text, "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &trailing) != 4)
        return false;
    for (unsigned part : parts)
        if (part > 255)
            return false;
    // sscanf skips blanks and signs; only digits and dots are an address.
    return looksNumeric(text);
}

void kvRememberPrinterName(const std::string& name, const std::string& dottedAddress)
{
    if (name.empty() || kvIsDottedIPv4(name.c_str()) || !kvIsDottedIPv4(dottedAddress.c_str()))
        return;
    std::lock_guard<std::mutex> lock(namesMutex);
    printerNames()[name] = dottedAddress;
}

void kvForgetPrinterNames()
{
    std::lock_guard<std::mutex> lock(namesMutex);
    printerNames().clear();
}

bool kvResolvePrinterAddress(const char* text, std::string* dottedAddress)
{
    if (text == nullptr || *text == '\0')
        return false;
    if (kvIsDottedIPv4(text)) {
        *dottedAddress = text;
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(namesMutex);
        const auto found = printerNames().find(text);
        if (found != printerNames().end()) {
            *dottedAddress = found->second;
            return true;
        }
    }
    if (looksNumeric(text))
        return false;
    std::string resolved;
    if (!kvSystemResolveIPv4(text, &resolved) || !isUsableUnicast(resolved))
        return false;
    *dottedAddress = resolved;
    return true;
}
