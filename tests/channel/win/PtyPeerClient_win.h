#pragma once
// The Windows side of corvane-pty-peer: the Linux helper that holds the
// master side of the pseudo-terminal mapped to the test's COM port. The test
// runner passes the port name in CORVANE_TEST_COM and the helper's control
// address in CORVANE_PTY_PEER ("127.0.0.1:PORT").

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class PtyPeerClient {
public:
    using Bytes = std::vector<uint8_t>;

    PtyPeerClient();
    ~PtyPeerClient();
    PtyPeerClient(const PtyPeerClient&) = delete;
    PtyPeerClient& operator=(const PtyPeerClient&) = delete;

    bool isReady() const { return ready; }
    const std::string& why() const { return problem; }
    // The COM port the helper's line is mapped to, e.g. COM5.
    const std::string& portName() const { return port; }

    bool write(const Bytes& bytes);
    Bytes read(std::size_t count, std::chrono::milliseconds limit);
    void drain();
    // Fills the line so that the port's next write has to wait; the bytes it
    // took to fill it.
    uint32_t fillLine();
    // The port's line settings as the terminal holds them:
    // "speed=N bits=N parity=C stop=N ixon=0|1 crtscts=0|1".
    std::string settings();

private:
    bool exchange(char op, const Bytes& arguments, Bytes* result, std::chrono::milliseconds limit);

    bool ready = false;
    std::string problem;
    std::string port;
    uintptr_t control;
    uint16_t helperPort = 0;
    uint8_t sequence = 0;
};
