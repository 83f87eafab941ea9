#pragma once
// The simulated printers' answer to the network search: it listens on UDP
// port 3289 and answers every 14-byte query with one 184-byte reply per
// printer the process plays, each carrying that printer's MAC address and
// name. The replies are built here; the socket and the serving thread are
// the platform's (KvSimDiscoveryResponder_posix.cpp,
// KvSimDiscoveryResponder_win.cpp).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How one printer shows in a search.
struct KvSimSearchIdentity {
    std::string name;
    std::array<uint8_t, 6> mac{{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
};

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

    using Reply = std::array<uint8_t, kReplySize>;
    // The replies to a datagram, one per printer in order; none when it is
    // no search query. The reply has no field for the printer's UDP port:
    // printers of one process differ in name and MAC only.
    std::vector<Reply> repliesTo(const uint8_t* datagram, std::size_t length) const;

    // Set before start(), never changed while serving.
    std::vector<KvSimSearchIdentity> printers;
    std::atomic<unsigned> answered{0};  // replies sent

private:
    struct Platform;
    void serve();

    std::unique_ptr<Platform> platform;
};
