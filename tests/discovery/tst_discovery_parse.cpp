// Reply recognition and the host address list format, without any network.
#include "KvHostIPEnumerator.h"
#include "KvNetDiscovery.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the reply parser and the host address list on data built in memory. For replies, the
// helper reply builds a datagram, parse hands it to parseDiscoveryReply with a made-up sender, and
// collect gathers what the callback reports, so an ignored datagram gives an empty vector. For
// address lists, FixedAddresses supplies known addresses to enumerate, and the tests check the
// texts written, the number copied and the size asked for, in narrow and wide form.
struct Found {
    std::string localIp, mac, address, name;
};

// Has the callback's plain function form; out carries the vector to fill. The texts are copied, so
// they need not outlive the call.
void collect(const char* localIp, const char* mac, const char* address, const char* name, void* out)
{
    static_cast<std::vector<Found>*>(out)->push_back({localIp, mac, address, name});
}

// Lays out a reply: six fixed bytes at the start, the MAC at offset 14 and the name from offset
// 56. The rest is zero, which also ends a name shorter than its field. The size can be changed to
// build replies of a wrong length.
std::vector<uint8_t> reply(const char* name, int size = kDiscoveryReplySize)
{
    std::vector<uint8_t> bytes(size, 0);
    const uint8_t prefix[6] = {0x45, 0x50, 0x53, 0x4F, 0x4E, 0x71};
    std::memcpy(bytes.data(), prefix, sizeof prefix);
    const uint8_t mac[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    if (size >= 20)
        std::memcpy(bytes.data() + 14, mac, sizeof mac);
    // Cuts the name to the space left, so a long one fills the field to the last byte without a
    // closing zero.
    if (size >= 56)
        std::memcpy(bytes.data() + 56, name, std::min<std::size_t>(std::strlen(name), size - 56));
    return bytes;
}

// inet_pton gives the address in network byte order, the form in which it is passed on as the
// sender.
uint32_t ipv4(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

std::vector<Found> parse(const std::vector<uint8_t>& datagram, const char* sender = "192.168.1.77")
{
    std::vector<Found> found;
    // The context and the vector it points to live only for this call, which is enough because the
    // replies are collected before parse returns.
    DiscoveryContext context;
    std::strcpy(context.localIp, "192.168.1.10");
    context.onFound = collect;
    context.onFoundData = &found;
    parseDiscoveryReply(datagram.data(), static_cast<int>(datagram.size()), ipv4(sender), htons(3289),
                        &context);
    return found;
}

} // namespace

TEST(DiscoveryReply, NamesThePrinterBySenderMacAndName)
{
    const std::vector<Found> found = parse(reply("Office-1"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].localIp, "192.168.1.10");
    EXPECT_EQ(found[0].mac, "00-1B-2C-3D-4E-5F");
    EXPECT_EQ(found[0].address, "192.168.1.77");
    EXPECT_EQ(found[0].name, "Office-1");
}

TEST(DiscoveryReply, EmptyNameReportsTheAddressAsName)
{
    const std::vector<Found> found = parse(reply(""), "10.0.0.200");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "10.0.0.200");
}

TEST(DiscoveryReply, NameFillingItsWholeFieldEndsAtTheDatagram)
{
    const std::string longName(200, 'N');
    // The name field is 184 - 56 = 128 bytes, so 200 letters are cut to 128 with no zero after
    // them. The parser must stop at the end of the datagram.
    const std::vector<Found> found = parse(reply(longName.c_str()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, std::string(128, 'N'));
}

TEST(DiscoveryReply, AnythingButAnExactReplyIsIgnored)
{
    std::vector<uint8_t> ownQuery = reply("x");
    // The sixth byte is what separates a query from a reply: 0x51 in the one, 0x71 in the other. A
    // searching host can receive its own broadcast, which must not be listed as a printer.
    ownQuery[5] = 0x51;
    std::vector<uint8_t> wrongLetters = reply("x");
    wrongLetters[0] = 0x46;
    // The lengths 183 and 185 lie one byte to either side of a proper reply, so the size must
    // match exactly.
    const std::vector<std::vector<uint8_t>> ignored = {
        reply("short", 183), reply("long", 185), ownQuery, wrongLetters,
        std::vector<uint8_t>(kDiscoveryQuery, kDiscoveryQuery + kDiscoveryQuerySize)};
    for (const auto& datagram : ignored)
        EXPECT_TRUE(parse(datagram).empty()) << "size " << datagram.size();

    DiscoveryContext* noContext = nullptr;
    const std::vector<uint8_t> good = reply("x");
    parseDiscoveryReply(good.data(), kDiscoveryReplySize, 0, 0, noContext);  // must not crash
}

TEST(DiscoveryQuery, IsTheFixedFourteenBytes)
{
    const uint8_t expected[] = {0x45, 0x50, 0x53, 0x4F, 0x4E, 0x51, 0x03, 0x00, 0x00, 0x01, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(kDiscoveryQuery, expected, sizeof expected), 0);
}

namespace {

// Replaces the lookup of the machine's addresses with a fixed list, so the expected sizes do not
// depend on where the test runs.
class FixedAddresses : public KvHostIPEnumerator {
public:
    explicit FixedAddresses(std::vector<std::string> list) : list(std::move(list)) {}

protected:
    std::vector<std::string> hostAddresses() override { return list; }

private:
    std::vector<std::string> list;
};

// Reads texts that each end in a zero, up to an empty text that closes the list. Without that
// closing zero the loop would run past the buffer.
std::vector<std::string> texts(const char* buffer)
{
    std::vector<std::string> out;
    for (const char* p = buffer; *p != '\0'; p += std::strlen(p) + 1)
        out.emplace_back(p);
    return out;
}

} // namespace

TEST(HostAddressList, FormatAndRequiredSize)
{
    FixedAddresses host({"192.168.1.10", "10.0.0.5"});
    char buffer[100];
    // Filled with a non-zero value, so each zero found later must have been written by enumerate.
    std::memset(buffer, 0x7F, sizeof buffer);
    uint32_t required = 0;
    EXPECT_EQ(host.enumerate(buffer, sizeof buffer, &required), 2);
    // Each text counts with its zero and one closing byte: (12 + 2) + (8 + 2) = 24. Written are 13
    // + 9 + 1 = 23, as one closing zero serves the whole list.
    EXPECT_EQ(required, 24u);
    // 23 bytes written; the required size counts one closing byte per text.
    EXPECT_EQ(std::memcmp(buffer, "192.168.1.10\0" "10.0.0.5\0", 23), 0);

    required = 0;
    // A null buffer of size 0 asks only for the size: nothing is copied, yet required is set.
    EXPECT_EQ(host.enumerate(static_cast<char*>(nullptr), 0, &required), 0);
    EXPECT_EQ(required, 24u);
}

TEST(HostAddressList, ACopyNeedsRoomForTheClosingText)
{
    // 8 characters, the text's own zero and the closing zero need 10 bytes, so 9 is still too
    // small.
    struct {
        uint32_t capacity;
        int copied;
    } cases[] = {{8, 0}, {9, 0}, {10, 1}};  // "10.0.0.5" is 8 characters
    for (const auto& c : cases) {
        FixedAddresses host({"10.0.0.5"});
        char buffer[16] = {};
        EXPECT_EQ(host.enumerate(buffer, c.capacity, nullptr), c.copied) << c.capacity;
        if (c.copied == 0) {
            EXPECT_EQ(buffer[0], 0) << "a buffer with nothing copied is not touched";
        }
    }

    FixedAddresses longest(std::vector<std::string>(7, "255.255.255.255"));
    char buffer[100] = {};
    // Each text takes 15 + 1 = 16 bytes. Six and the closing zero need 97 of the 100 bytes; a
    // seventh would need 113.
    EXPECT_EQ(longest.enumerate(buffer, sizeof buffer, nullptr), 6);
    EXPECT_EQ(texts(buffer).size(), 6u);

    // A later, shorter address may still fit after a long one was left out.
    FixedAddresses mixed({"255.255.255.255", "1.2.3.4"});
    // The first address needs 15 + 2 = 17 bytes and is left out; the second needs 7 + 2 = 9 and
    // fits into 12.
    char small[12] = {};
    EXPECT_EQ(mixed.enumerate(small, sizeof small, nullptr), 1);
    EXPECT_EQ(texts(small), std::vector<std::string>{"1.2.3.4"});
}

TEST(HostAddressList, WideFormMatchesTheNarrowOne)
{
    FixedAddresses host({"192.168.1.10", "10.0.0.5"});
    wchar_t buffer[64];
    std::memset(buffer, 0x7F, sizeof buffer);
    uint32_t required = 0;
    // The capacity is given in bytes for the wide form too, not in characters.
    EXPECT_EQ(host.enumerate(buffer, sizeof buffer, &required), 2);
    EXPECT_EQ(required, sizeof(wchar_t) * (12 + 2 + 8 + 2));
    EXPECT_EQ(std::wstring(buffer), L"192.168.1.10");
    // The first text takes 12 characters and its zero, so the second starts at 13. It takes 9
    // more, which puts the closing zero at 22.
    EXPECT_EQ(std::wstring(buffer + 13), L"10.0.0.5");
    EXPECT_EQ(buffer[22], L'\0');

    // Too small for the first, large enough for the second: nothing overflows.
    wchar_t tight[10];
    std::memset(tight, 0x7F, sizeof tight);
    // The first address needs 14 wide characters, the second exactly 10. The size is spelled out
    // in bytes: reading it as a character count would write past the array.
    EXPECT_EQ(host.enumerate(tight, sizeof(wchar_t) * 10, &required), 1);
    EXPECT_EQ(std::wstring(tight), L"10.0.0.5");
}
