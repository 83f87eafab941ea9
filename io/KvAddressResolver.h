#pragma once
// Turns a printer address as typed into a dotted-decimal IPv4 address for
// the UDP channel. Converting a name with the dotted-text conversion would
// give all ones, the broadcast address, and send to every printer on the
// network. Names a search reported are resolved by the front that offered
// them (KvPrinterNames) before the request is built.

#include <cstddef>
#include <cstdint>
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
