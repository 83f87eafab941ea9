#pragma once
// The simulated printer's answer to the network search: it listens on UDP
// port 3289 and answers every 14-byte query with the 184-byte reply that
// carries its MAC address and name. The reply is built here; the socket and
// the serving thread are the platform's (KvSimDiscoveryResponder_posix.cpp,
// KvSimDiscoveryResponder_win.cpp).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class KvSimDiscoveryResponder {
public:
    static constexpr uint16_t kPort = 3289;
    static constexpr std::size_t kQuerySize = 14;
    static constexpr std::size_t kReplySize = 184;

    KvSimDiscoveryResponder();
    ~KvSimDiscoveryResponder();
    KvSimDiscoveryResponder(const KvSimDiscoveryResponder&) = delete;
    KvSimDiscoveryResponder& operator=(const KvSimDiscoveryResponder&) = delete;

    // MAC as six hexadecimal pairs separated by '-' or ':'.
    static bool parseMac(const std::string& text, std::array<uint8_t, 6>* mac);

    bool open(const std::string& bindAddress, uint16_t port = kPort);
    // Answers queries on a thread of its own until destruction.
    bool start();
    // Reads every pending datagram and answers the queries among them.
    void handleReadable();

    // The reply to a datagram, or false when it is no search query.
    bool replyTo(const uint8_t* datagram, std::size_t length, std::array<uint8_t, kReplySize>* reply) const;

    std::string name;
    std::array<uint8_t, 6> mac{{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
    std::atomic<unsigned> answered{0};

private:
    struct Platform;
    void serve();

    std::unique_ptr<Platform> platform;
};
