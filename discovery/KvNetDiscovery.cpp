/*
 * Searches for printers by sending a broadcast query from each host address again and again while
 * one receive thread per open channel listens for replies. discoverPrinters() opens the channels,
 * starts the threads and waits until they run before the first query, then repeats passes until
 * the time is up, a stop is requested or a pass sends nothing. Replies go from receiveThreadFunc()
 * through parseDiscoveryReply() to the caller's onFound, on the receive thread. At the end every
 * handler is told to stop before any is waited for.
 */
#include "KvNetDiscovery.h"

#include "KvDiagnostics.h"
#include "KvPlatformDiscovery.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

const uint8_t kDiscoveryQuery[kDiscoveryQuerySize] = {0x45, 0x50, 0x53, 0x4F, 0x4E, 0x51, 0x03,
                                                      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};

namespace {

constexpr const char* kLimitedBroadcast = "255.255.255.255";
constexpr const char* kWildcardAddress = "0.0.0.0";
constexpr int kSocketTimeoutMs = 1000;
constexpr int kPausesPerPass = 50;
constexpr auto kPause = std::chrono::milliseconds(5);
// The first five bytes equal the query's; the sixth, 0x71 instead of 0x51, tells a reply from a
// query.
constexpr uint8_t kReplyPrefix[6] = {0x45, 0x50, 0x53, 0x4F, 0x4E, 0x71};

bool stopRequested(const std::atomic<int>* stop)
{
    return stop != nullptr && stop->load() != 0;
}

std::vector<std::string> hostAddressTexts()
{
    // A dotted address takes at most 16 bytes with its NUL, so six always fit with the closing
    // NUL; further ones that find no room are not searched from.
    char buffer[100] = {};
    KvPlatformHostIPEnumerator enumerator;
    const int count = enumerator.enumerate(buffer, sizeof buffer, nullptr);
    std::vector<std::string> texts;
    const char* text = buffer;
    for (int i = 0; i < count; ++i, text += std::strlen(text) + 1)
        texts.emplace_back(text);
    // With no address found, the search still runs over one channel on the wildcard address.
    if (texts.empty())
        texts.emplace_back(kWildcardAddress);
    return texts;
}

bool openHandler(KvIOUdpBroadcastHandler& handler, DiscoveryContext& context,
                 const std::string& localIp, KvFoundCallback onFound, void* onFoundData)
{
    if (!handler.udp->createImpl(localIp.c_str(), 0, kLimitedBroadcast, kDiscoveryPort))
        return false;
    handler.udp->setReuseAddress(true);
    handler.udp->setBroadcast(true);
    handler.udp->setSendTimeout(kSocketTimeoutMs);
    handler.udp->setReceiveTimeout(kSocketTimeoutMs);
    // The callback and its context are set before the receive thread exists, so the thread can
    // read them without a lock.
    handler.onReceive = parseDiscoveryReply;
    handler.onReceiveData = &context;
    context.onFound = onFound;
    context.onFoundData = onFoundData;
    std::snprintf(context.localIp, sizeof context.localIp, "%s", localIp.c_str());
    return true;
}

// Sends the query from every open handler; false when not one could send,
// which means there is no usable network to search.
bool sendQueries(std::vector<std::unique_ptr<KvIOUdpBroadcastHandler>>& handlers,
                 uint32_t timeoutMs, const std::atomic<int>* stop)
{
    bool anySent = false;
    for (auto& handler : handlers) {
        if (stopRequested(stop))
            break;
        if (handler->udp->isOpen() && handler->udp->write(kDiscoveryQuery, kDiscoveryQuerySize, timeoutMs) >= 0)
            anySent = true;
    }
    return anySent;
}

void pauseBetweenPasses(const std::atomic<int>* stop)
{
    for (int i = 0; i < kPausesPerPass && !stopRequested(stop); ++i)
        std::this_thread::sleep_for(kPause);
}

} // namespace

void KvIOUdpBroadcastHandler::countAndNotify(std::atomic<int>& counter)
{
    // Counting under the mutex keeps a waiter from testing the old value and then going to sleep
    // just after the notification has passed.
    std::lock_guard<std::mutex> lock(counterMutex);
    counter.fetch_add(1);
    counterChanged.notify_all();
}

void KvIOUdpBroadcastHandler::startReceiveThread()
{
    threadsStarted.fetch_add(1);
    stopReceive.store(false);
    try {
        receiveThread = std::thread(&KvIOUdpBroadcastHandler::receiveThreadFunc, this);
    } catch (const std::system_error& error) {
        kvDiagnostic(KvDiagnostic::Error, "discovery receive thread failed: %s\n", error.what());
        // The start was already counted, so a thread that could not be created is counted as
        // entered and left; otherwise both waits would block forever.
        countAndNotify(threadsEntered);
        countAndNotify(threadsExited);
    }
}

void KvIOUdpBroadcastHandler::waitUntilReceiving()
{
    std::unique_lock<std::mutex> lock(counterMutex);
    counterChanged.wait(lock, [this] { return threadsEntered.load() == threadsStarted.load(); });
}

void KvIOUdpBroadcastHandler::requestStop()
{
    // The flag is set before the channel closes, so a thread woken by the close already finds it
    // set and leaves its loop.
    stopReceive.store(true);
    udp->close();
}

void KvIOUdpBroadcastHandler::waitUntilLeft()
{
    std::unique_lock<std::mutex> lock(counterMutex);
    counterChanged.wait(lock, [this] { return threadsExited.load() == threadsStarted.load(); });
    lock.unlock();
    // Having counted itself out, the thread may still be winding down; the
    // search must not return while any thread it started still exists.
    if (receiveThread.joinable())
        receiveThread.join();
}

KvIOUdpBroadcastHandler::~KvIOUdpBroadcastHandler()
{
    // Still joinable only when waitUntilLeft() was not reached, for example when an exception
    // ended the search. Destroying a joinable std::thread would terminate the program.
    if (receiveThread.joinable()) {
        requestStop();
        receiveThread.join();
    }
}

void KvIOUdpBroadcastHandler::receiveThreadFunc()
{
    countAndNotify(threadsEntered);
    // Larger than a reply, so that a somewhat longer datagram shows its real length and fails the
    // exact size check instead of being cut to fit.
    uint8_t buffer[kDiscoveryReceiveBuffer];
    while (udp->isOpen() && !stopReceive.load()) {
        uint32_t senderAddress = 0;
        uint16_t senderPort = 0;
        const int n = udp->recvFrom(buffer, sizeof buffer, &senderAddress, &senderPort);
        if (n < 1) {
            // Time-out, error or oversized datagram: nothing to hand on.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (onReceive != nullptr)
            onReceive(buffer, n, senderAddress, senderPort, onReceiveData);
    }
    countAndNotify(threadsExited);
}

void parseDiscoveryReply(const uint8_t* data, int length, uint32_t senderAddress, uint16_t,
                         void* userData)
{
    const auto* context = static_cast<const DiscoveryContext*>(userData);
    if (context == nullptr || length != kDiscoveryReplySize
        || std::memcmp(data, kReplyPrefix, sizeof kReplyPrefix) != 0)
        return;

    char mac[300] = {};
    std::snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", data[14], data[15], data[16],
                  data[17], data[18], data[19]);
    // The sender address is in network byte order: its bytes in memory are
    // the dotted parts in order.
    uint8_t octets[4];
    std::memcpy(octets, &senderAddress, sizeof octets);
    char address[300] = {};
    std::snprintf(address, sizeof address, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);

    const int nameOffset = 56;
    const int nameCapacity = kDiscoveryReplySize - nameOffset;
    // The name field is the last 184 - 56 = 128 bytes and may fill them without a NUL. The search
    // for its end is therefore bounded, and the zeroed 300-byte copy supplies the terminator.
    const void* end = std::memchr(data + nameOffset, '\0', nameCapacity);
    const int nameLength = end != nullptr ? static_cast<int>(static_cast<const uint8_t*>(end) - (data + nameOffset))
                                          : nameCapacity;
    char name[300] = {};
    // A printer without a name is reported under its address; KvPrinterNames::remember() does not
    // keep such a name.
    if (nameLength > 0)
        std::memcpy(name, data + nameOffset, nameLength);
    else
        std::memcpy(name, address, sizeof address);

    // The texts live on this stack, so onFound must copy what it keeps. With several host
    // addresses it can be called from several threads at once.
    if (context->onFound != nullptr)
        context->onFound(context->localIp, mac, address, name, context->onFoundData);
}

bool discoverPrinters(uint32_t timeoutMs, const std::atomic<int>* stop, KvFoundCallback onFound,
                      void* onFoundData)
{
    const std::vector<std::string> addresses = hostAddressTexts();
    // Sized once and never resized, because each handler keeps a pointer to its element. Declared
    // before handlers, the contexts are also destroyed after them, when no thread can use them any
    // more.
    std::vector<DiscoveryContext> contexts(addresses.size());
    std::vector<std::unique_ptr<KvIOUdpBroadcastHandler>> handlers;
    int opened = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        handlers.emplace_back(new KvIOUdpBroadcastHandler);
        if (openHandler(*handlers.back(), contexts[i], addresses[i], onFound, onFoundData))
            ++opened;
    }

    for (auto& handler : handlers)
        if (handler->udp->isOpen())
            handler->startReceiveThread();
    for (auto& handler : handlers)
        if (handler->udp->isOpen())
            handler->waitUntilReceiving();

    // Rounded up to whole seconds, as time() counts them: 3000 ms gives 3 and 3001 ms gives 4. The
    // test below is "greater than", so a limit of 3 ends the search once the difference reads 4.
    const uint32_t limitSeconds = (timeoutMs + 999u) / 1000u;
    const std::time_t start = std::time(nullptr);
    bool anySent = false;
    while (opened > 0) {
        if (stopRequested(stop) || std::difftime(std::time(nullptr), start) > limitSeconds)
            break;
        // A pass that sends nothing ends the search, but the result stays true if an earlier pass
        // got a query out.
        if (!sendQueries(handlers, timeoutMs, stop))
            break;
        anySent = true;
        pauseBetweenPasses(stop);
    }

    // Stopping all of them first lets the threads wind down together, so their waits overlap
    // instead of adding up.
    for (auto& handler : handlers)
        handler->requestStop();
    for (auto& handler : handlers)
        handler->waitUntilLeft();
    return anySent;
}
