#pragma once
// Turns the text of the window's address list into a dotted-decimal IPv4
// address for the UDP channel. The list holds addresses and printer names;
// converting a name with the dotted-text conversion would give all ones, the
// broadcast address, and send to every printer on the network.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True for a strict dotted-decimal IPv4 text such as 192.168.1.50.
bool kvIsDottedIPv4(const char* text);

// Records the address of a printer that reported this name in a search, so
// choosing the name later reaches that very printer. A name reported from
// two addresses stays ambiguous; at most kMaxRememberedPrinterNames names
// are kept. A new search starts with kvForgetPrinterNames().
constexpr std::size_t kMaxRememberedPrinterNames = 1024;
void kvRememberPrinterName(const std::string& name, const std::string& dottedAddress);
void kvForgetPrinterNames();

// dotted text: itself; a name a search reported from one address: that
// printer's address; anything else: the system resolver, IPv4 only. False
// when nothing usable comes out (never the broadcast or wildcard address
// for a name), with the reason in *why when given (a name two printers
// reported names both addresses, so the operator can pick one).
bool kvResolvePrinterAddress(const char* text, std::string* dottedAddress, std::string* why = nullptr);

// The platform's resolver (getaddrinfo), first IPv4 address.
bool kvSystemResolveIPv4(const char* name, std::string* dottedAddress);

// Why a dotted address is not one printer's: the wildcard, the limited
// broadcast, a multicast address, or the broadcast address of one of this
// host's networks. Empty for an address that names one host.
std::string kvNotOnePrinterReason(const std::string& dottedAddress);

// The broadcast addresses of this host's IPv4 networks (address | ~mask),
// in host byte order. Implemented by the platform's backend.
std::vector<uint32_t> kvHostBroadcastAddresses();
