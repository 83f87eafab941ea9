#pragma once
// The shared channel suite runs one set of tests against every platform's
// channels (KvPlatformIO.h picks them). What it needs from the platform is
// gathered here: the far end of each channel kind, played by the test the way
// a printer plays its end of the line, and the platform's debug output. The
// implementations live in posix/ and win/; CMake builds the one that fits.

#include "KvPlatformIO.h"
#include "KvCallbackRecorder.h"
#include "KvTestBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The far end of one channel.
class ChannelPeer {
public:
    virtual ~ChannelPeer() = default;

    // False when the fixture could not be set up; the reason is in why().
    virtual bool isReady() const = 0;
    virtual std::string why() const { return std::string(); }
    // The name the channel opens: a port name or device path; empty for UDP.
    virtual std::string deviceName() const { return std::string(); }
    // Bytes to the channel, as the printer sends them (one datagram on UDP).
    virtual bool send(const Bytes& bytes) = 0;
    // What the channel wrote, until count bytes arrived or the limit passed.
    virtual Bytes receive(std::size_t count, std::chrono::milliseconds limit = 5s) = 0;
    // Makes the device fail under the open channel, the way an unplugged
    // printer or a broken link does. False when the fixture cannot.
    virtual bool breakDevice() = 0;
};

// One channel kind: its class, how to make its far end, and how to open a
// channel against that end. A peer outlives every channel opened against it.
struct UdpKind {
    using Channel = KvPlatformUdpClientIO;
    static constexpr const char* kName = "udp";
    static constexpr int kReadBlockSize = 1024;
    // One datagram per packet, never more than the read block.
    static constexpr bool kDatagrams = true;
    static std::unique_ptr<ChannelPeer> makePeer();
    static bool open(Channel& channel, ChannelPeer& peer);
};

struct ComKind {
    using Channel = KvPlatformComIO;
    static constexpr const char* kName = "serial";
    static constexpr int kReadBlockSize = 1024;
    static constexpr bool kDatagrams = false;
    static std::unique_ptr<ChannelPeer> makePeer();
    // At 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
    static bool open(Channel& channel, ChannelPeer& peer);
};

struct UsbKind {
    using Channel = KvPlatformUsbIO;
    static constexpr const char* kName = "usb";
    static constexpr int kReadBlockSize = 64;
    static constexpr bool kDatagrams = false;
    static std::unique_ptr<ChannelPeer> makePeer();
    static bool open(Channel& channel, ChannelPeer& peer);
};

// Names the typed suites' instances after the channel kind ("udp").
struct KindNames {
    template <typename Kind>
    static std::string GetName(int) { return Kind::kName; }
};

// Collects what the channels send to the platform's debug output (standard
// error on POSIX, the debugger output on Windows) while it exists.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Everything captured so far; ends the capture.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// A plain UDP socket on 127.0.0.1 for the tests that need a second party: a
// stranger, or a receiver that answers nothing.
class LoopbackSocket {
public:
    LoopbackSocket();
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool isBound() const;
    uint16_t port() const;  // host byte order
    bool sendTo(const Bytes& bytes, uint16_t port);
    // One datagram within the limit; empty when none came.
    Bytes receive(std::chrono::milliseconds limit = 5s);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The channel's own local UDP port (host byte order), 0 when unbound.
uint16_t localPortOf(KvPlatformUdpClientIO& channel);




// 127.0.0.1 in network byte order: its bytes in memory are the dotted parts.
inline uint32_t loopbackIp()
{
    const uint8_t octets[4] = {127, 0, 0, 1};
    uint32_t network = 0;
    std::memcpy(&network, octets, sizeof network);
    return network;
}
