#pragma once
// UDP broadcast search for printers: from every host IPv4 address a 14-byte
// query goes to port 3289 about every 250 ms; 184-byte replies name the
// printer. Free of Qt so the platform backends can be built without it.

#include "KvChannelFactory.h"

#include <atomic>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

constexpr uint16_t kDiscoveryPort = 3289;
constexpr int kDiscoveryQuerySize = 14;
constexpr int kDiscoveryReplySize = 184;
constexpr int kDiscoveryReceiveBuffer = 256;
extern const uint8_t kDiscoveryQuery[kDiscoveryQuerySize];

using KvFoundCallback = void (*)(const char* localIp, const char* mac, const char* address,
                                 const char* name, void* userData);
using KvDatagramCallback = void (*)(const uint8_t* data, int length, uint32_t senderAddress,
                                    uint16_t senderPort, void* userData);

struct DiscoveryContext {
    char localIp[100] = {};
    KvFoundCallback onFound = nullptr;
    void* onFoundData = nullptr;
};

// One host address of a search: its UDP channel and its receive thread.
class KvIOUdpBroadcastHandler {
public:
    KvIOUdpBroadcastHandler() = default;
    ~KvIOUdpBroadcastHandler();
    KvIOUdpBroadcastHandler(const KvIOUdpBroadcastHandler&) = delete;
    KvIOUdpBroadcastHandler& operator=(const KvIOUdpBroadcastHandler&) = delete;

    void startReceiveThread();
    void waitUntilReceiving();
    // Asks the receive thread to leave and closes the channel, which ends a
    // receive in progress.
    void requestStop();
    // Returns once the receive thread has left its body and been joined.
    void waitUntilLeft();

    std::atomic<int> threadsStarted{0};
    std::atomic<int> threadsEntered{0};
    std::atomic<int> threadsExited{0};
    std::atomic<bool> stopReceive{false};
    std::unique_ptr<KvUdpClientIO> udp = kvMakeUdpChannel();
    KvDatagramCallback onReceive = nullptr;
    void* onReceiveData = nullptr;

private:
    void receiveThreadFunc();
    void countAndNotify(std::atomic<int>& counter);

    std::mutex counterMutex;
    std::condition_variable counterChanged;
    std::thread receiveThread;
};

// onReceive of every handler: recognises a reply and reports it through the
// context's onFound.
void parseDiscoveryReply(const uint8_t* data, int length, uint32_t senderAddress,
                         uint16_t senderPort, void* context);

// One whole search; returns when it has ended and every thread it started has
// left. *stop other than 0 ends it early. False when no query could be sent
// on any network (none usable), true when at least one went out.
bool discoverPrinters(uint32_t timeoutMs, const std::atomic<int>* stop, KvFoundCallback onFound,
                      void* onFoundData);
