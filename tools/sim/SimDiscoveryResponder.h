#pragma once
// The simulated printer's answer to the network search: it listens on UDP
// port 3289 and answers every 14-byte query with the 184-byte reply that
// carries its MAC address and name.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class SimDiscoveryResponder {
public:
    static constexpr uint16_t kPort = 3289;

    SimDiscoveryResponder() = default;
    ~SimDiscoveryResponder();
    SimDiscoveryResponder(const SimDiscoveryResponder&) = delete;
    SimDiscoveryResponder& operator=(const SimDiscoveryResponder&) = delete;

    // MAC as six hexadecimal pairs separated by '-' or ':'.
    static bool parseMac(const std::string& text, std::array<uint8_t, 6>* mac);

    bool open(const std::string& bindAddress, uint16_t port = kPort);
    // Answers queries on a thread of its own until destruction.
    bool start();
    // Reads every pending datagram and answers the queries among them.
    void handleReadable();

    std::string name;
    std::array<uint8_t, 6> mac{{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
    std::atomic<unsigned> answered{0};

private:
    void serve();

    int fd = -1;
    int stopPipe[2] = {-1, -1};
    std::thread server;
};
