#pragma once
// Turns a printer address as typed into a dotted-decimal IPv4 address for
// the UDP channel. Converting a name with the dotted-text conversion would
// give all ones, the broadcast address, and send to every printer on the
// network. Names a search reported are resolved by the front that offered
// them (KvPrinterNames) before the request is built.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// True for a strict dotted-decimal IPv4 text such as 192.168.1.50.
bool kvIsDottedIPv4(const char* text);

// dotted text: itself; anything else: the system resolver, IPv4 only. False
// when nothing usable comes out (never the broadcast or wildcard address
// for a name), with the reason in *why when given.
bool kvResolvePrinterAddress(const char* text, std::string* dottedAddress, std::string* why = nullptr);

// True when kvResolvePrinterAddress would ask the system's resolver, which
// may take many seconds; false for a text it answers at once (an address,
// or a text refused for its form: empty, IPv6, numbers that are no address).
bool kvNeedsSystemResolver(const char* text);

// The platform's resolver (getaddrinfo), first IPv4 address.
bool kvSystemResolveIPv4(const char* name, std::string* dottedAddress);

// Why a dotted address is not one printer's: the wildcard, the limited
// broadcast, a multicast address, or the broadcast address of one of this
// host's networks. Empty for an address that names one host.
std::string kvNotOnePrinterReason(const std::string& dottedAddress);

// The broadcast addresses of this host's IPv4 networks (address | ~mask),
// in host byte order. Implemented by the platform's backend.
std::vector<uint32_t> kvHostBroadcastAddresses();

// Turns a printer's name into its dotted address, as kvResolvePrinterAddress
// does; false with the reason. It may take as long as the system's resolver
// does.
using KvNameLookup = std::function<bool(const std::string& name, std::string* dottedAddress, std::string* why)>;

// kvResolvePrinterAddress as a KvNameLookup.
bool kvLookUpPrinterAddress(const std::string& name, std::string* dottedAddress, std::string* why);

// A name lookup its caller can stop waiting for. The system's resolver
// cannot be stopped and may take many seconds, so a name is looked up on a
// thread of its own, which nobody joins; the caller waits for its answer
// until abandon() ends the wait (a cancel, a close). A text that needs no
// resolver is answered on the caller's thread.
class KvNameLookupWait {
public:
    enum class Result { Found, NotFound, Abandoned, NoThread };

    // Blocks the calling thread until the answer or abandon(). *why says
    // why nothing was found.
    Result lookUp(const std::string& text, const KvNameLookup& lookup, std::string* dottedAddress,
                  std::string* why);
    // Any thread: ends the wait under way, and every later one until reset().
    void abandon();
    void reset();

private:
    struct Pending;

    std::mutex mutex;
    std::shared_ptr<Pending> pending;
    bool abandoned = false;
};
