/*
 * Sorts a printer address by the form of its text: a strict dotted address is taken as it is, IPv6
 * forms and malformed numbers are refused at once, and the rest goes to the system resolver.
 * kvNotOnePrinterReason judges an address that is already dotted. KvNameLookupWait runs a slow
 * lookup on a detached thread, so that another thread can end the caller's wait with abandon().
 * Its own mutex guards pending and abandoned, the one in Pending guards the answer; where both are
 * held, its own is taken first.
 */
#include "KvAddressResolver.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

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

namespace {

uint32_t hostOrderAddress(const std::string& dotted)
{
    unsigned parts[4] = {};
    std::sscanf(dotted.c_str(), "%3u.%3u.%3u.%3u", &parts[0], &parts[1], &parts[2], &parts[3]);
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

bool isLocalBroadcast(uint32_t address)
{
    for (uint32_t broadcast : kvHostBroadcastAddresses())
        if (broadcast == address)
            return true;
    return false;
}

}  // namespace

std::string kvNotOnePrinterReason(const std::string& dottedAddress)
{
    if (!kvIsDottedIPv4(dottedAddress.c_str()))
        return dottedAddress + " is not an IPv4 address";
    const uint32_t address = hostOrderAddress(dottedAddress);
    if (address == 0)
        return dottedAddress + " is the wildcard address, not a printer";
    if (address == 0xFFFFFFFFu)
        return dottedAddress + " is the broadcast address of every local network";
    if ((address >> 28) == 0xE)
        return dottedAddress + " is a multicast address";
    if (isLocalBroadcast(address))
        return dottedAddress + " is the broadcast address of a local network";
    return std::string();
}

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

// Mirrors the refusals of kvResolvePrinterAddress. Change both together, or lookUp would block its
// caller in the resolver or start a thread for nothing.
bool kvNeedsSystemResolver(const char* text)
{
    return text != nullptr && *text != '\0' && !kvIsDottedIPv4(text) && std::strchr(text, ':') == nullptr
           && text[0] != '[' && !looksNumeric(text);
}

bool kvResolvePrinterAddress(const char* text, std::string* dottedAddress, std::string* why)
{
    const auto refuse = [why](const std::string& reason) {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    if (text == nullptr || *text == '\0')
        return refuse("no printer address given");
    if (kvIsDottedIPv4(text)) {
        *dottedAddress = text;
        return true;
    }
    // No name holds a colon or a bracket: such a text is an IPv6 address,
    // which the printers' UDP channel does not speak.
    if (std::strchr(text, ':') != nullptr || text[0] == '[')
        return refuse(std::string("IPv6 is not supported: ") + text);
    if (looksNumeric(text))
        return refuse(std::string(text) + " is not a valid IPv4 address");
    std::string resolved;
    // *dottedAddress is written only after both checks, so a refusal leaves it as it was.
    if (!kvSystemResolveIPv4(text, &resolved) || !isUsableUnicast(resolved))
        return refuse("no IPv4 address for " + std::string(text));
    *dottedAddress = resolved;
    return true;
}

bool kvLookUpPrinterAddress(const std::string& name, std::string* dottedAddress, std::string* why)
{
    return kvResolvePrinterAddress(name.c_str(), dottedAddress, why);
}

// What the lookup thread and the waiting caller share; it outlives either.
struct KvNameLookupWait::Pending {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;
    bool found = false;
    std::string address;
    std::string why;
};

KvNameLookupWait::Result KvNameLookupWait::lookUp(const std::string& text, const KvNameLookup& lookup,
                                                   std::string* dottedAddress, std::string* why)
{
    if (!kvNeedsSystemResolver(text.c_str()))
        return kvResolvePrinterAddress(text.c_str(), dottedAddress, why) ? Result::Found : Result::NotFound;
    auto shared = std::make_shared<Pending>();
    {
        std::lock_guard<std::mutex> guard(mutex);
        // An abandon() that came before this lookup counts too, until reset() clears it.
        if (abandoned)
            return Result::Abandoned;
        pending = shared;
    }
    try {
        // Captures copies and a share of Pending, so an answer that comes after the caller has
        // left still has somewhere to land.
        std::thread([shared, lookup, text] {
            std::string address;
            std::string reason;
            const bool found = lookup(text, &address, &reason);
            std::lock_guard<std::mutex> guard(shared->mutex);
            shared->done = true;
            shared->found = found;
            shared->address = address;
            shared->why = reason;
            shared->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(mutex);
        pending.reset();
        return Result::NoThread;
    }
    std::unique_lock<std::mutex> waiting(shared->mutex);
    // The predicate also covers an answer or an abandon() that came before the wait began.
    shared->answered.wait(waiting, [&shared] { return shared->done || shared->abandoned; });
    const bool done = shared->done;
    const bool found = shared->found;
    *dottedAddress = shared->address;
    *why = shared->why;
    // abandon() holds the outer mutex while it takes this one, so keeping this one locked here
    // could deadlock.
    waiting.unlock();
    std::lock_guard<std::mutex> guard(mutex);
    pending.reset();
    // An answer that is already in wins over an abandon().
    if (!done)
        return Result::Abandoned;
    return found ? Result::Found : Result::NotFound;
}

// Ends the wait, not the lookup: the detached thread runs on until the resolver returns.
void KvNameLookupWait::abandon()
{
    std::lock_guard<std::mutex> guard(mutex);
    abandoned = true;
    if (!pending)
        return;
    std::lock_guard<std::mutex> waking(pending->mutex);
    pending->abandoned = true;
    pending->answered.notify_all();
}

void KvNameLookupWait::reset()
{
    std::lock_guard<std::mutex> guard(mutex);
    abandoned = false;
}
