/*
 * Builds the simulated printers' replies to a search query and parses the MAC addresses they
 * carry. A datagram counts as a query only if it matches the expected bytes in length and content.
 * Each configured printer then yields one fixed-size reply, in list order.
 */
#include "KvSimDiscoveryResponder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kQuery[KvSimDiscoveryResponder::kQuerySize] = {0x45, 0x50, 0x53, 0x4F, 0x4E, 0x51, 0x03,
                                                                0x00, 0x00, 0x01, 0,    0,    0,    0};
constexpr std::size_t kMacOffset = 14;
constexpr std::size_t kNameOffset = 56;

}  // namespace

bool KvSimDiscoveryResponder::parseMac(const std::string& text, std::array<uint8_t, 6>* out)
{
    unsigned parts[6];
    char separators[5];
    char trailing = 0;
    const int n = std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%c", &parts[0], &separators[0],
                              &parts[1], &separators[1], &parts[2], &separators[2], &parts[3],
                              &separators[3], &parts[4], &separators[4], &parts[5], &trailing);
    // Six numbers and five separators make 11 conversions; a shorter text gives fewer and a
    // trailing character gives 12. The caller's array stays untouched on failure.
    if (n != 11)
        return false;
    for (char separator : separators)
        if (separator != '-' && separator != ':')
            return false;
    for (int i = 0; i < 6; ++i)
        (*out)[i] = static_cast<uint8_t>(parts[i]);
    return true;
}

std::vector<KvSimDiscoveryResponder::Reply> KvSimDiscoveryResponder::repliesTo(const uint8_t* datagram,
                                                                               std::size_t length) const
{
    std::vector<Reply> replies;
    if (length != sizeof kQuery || std::memcmp(datagram, kQuery, sizeof kQuery) != 0)
        return replies;
    for (const KvSimSearchIdentity& printer : printers) {
        Reply reply{};
        std::memcpy(reply.data(), kQuery, 6);
        reply[5] = 0x71;
        std::memcpy(reply.data() + kMacOffset, printer.mac.data(), printer.mac.size());
        // At most 184 - 56 = 128 bytes of the name fit. A shorter name is followed by the zeros
        // the reply started with; one of 128 bytes or more has no terminator.
        std::memcpy(reply.data() + kNameOffset, printer.name.data(),
                    std::min(printer.name.size(), kReplySize - kNameOffset));
        replies.push_back(reply);
    }
    return replies;
}
