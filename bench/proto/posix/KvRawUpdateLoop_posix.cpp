/*
 * Sends an image over loopback UDP in windows of framed packets and times the data phase, in three
 * variants that differ in how the sender waits for replies: poll then receive, a blocking receive,
 * or a separate receiver thread. Each variant sends a control frame with parameter 0, then the
 * data, then a control frame with 0xFFFFFFFF, and gives up at the first failed send or missing
 * reply. Replies are only counted, their content is not looked at. The span covers the data frames
 * and their replies but neither control exchange, and a failed data phase leaves it without
 * ended().
 */
#include "KvRawUpdateLoop.h"

#include "KvProtoFrame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns the descriptor, hence not copyable. If socket() fails, fd stays negative and the first
// send() returns false, so callers need no separate check.
class RawSocket {
public:
    explicit RawSocket(uint16_t port) : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        printer.sin_family = AF_INET;
        printer.sin_port = htons(port);
        printer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RawSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool send(const uint8_t* frame, uint32_t length)
    {
        return ::sendto(fd, frame, length, 0, reinterpret_cast<const sockaddr*>(&printer), sizeof printer)
            == static_cast<ssize_t>(length);
    }
    int descriptor() const { return fd; }

    bool receiveOne(int timeoutMs)
    {
        pollfd set = {fd, POLLIN, 0};
        if (::poll(&set, 1, timeoutMs) != 1)
            return false;
        uint8_t reply[1024];
        return ::recv(fd, reply, sizeof reply, 0) >= 0;
    }
    // A blocking receive bounded by the socket's receive time-out.
    bool receiveBlocking()
    {
        uint8_t reply[1024];
        return ::recv(fd, reply, sizeof reply, 0) >= 0;
    }
    bool setReceiveTimeout(int timeoutMs)
    {
        timeval tv{};
        tv.tv_sec = timeoutMs / 1000;
        // 1500 ms becomes 1 s and 500000 us. A value of 0 would mean no time-out at all here,
        // whereas poll() in receiveOne() would return at once.
        tv.tv_usec = (timeoutMs % 1000) * 1000;
        return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    }

private:
    int fd;
    sockaddr_in printer = {};
};

constexpr uint8_t kHead = 0xFF;
constexpr uint16_t kCtrlCmd = 0x2F;
constexpr uint16_t kDataCmd = 0x2E;

bool request(RawSocket& socket, uint32_t para, int timeoutMs)
{
    uint8_t frame[kFrameHeaderSize];
    uint32_t length = 0;
    makePackage(kHead, kCtrlCmd, para, 0, nullptr, frame, &length);
    return socket.send(frame, length) && socket.receiveOne(timeoutMs);
}

}  // namespace

namespace {

// The image in windows: each window's frames back to back, then one reply
// awaited per frame with awaitReply().
template <typename AwaitReply>
bool sendImage(RawSocket& socket, const QByteArray& image, uint16_t packetSize, uint32_t windowCount,
               AwaitReply awaitReply)
{
    // With 2500 bytes, packets of 1024 and a window of 2, the first window carries offsets 0 and
    // 1024 and awaits two replies; the second carries the 452 bytes at offset 2048 and awaits one.
    // An empty image sends nothing and succeeds. Both packetSize and windowCount must be above
    // zero, since sent advances only through them.
    const auto* data = reinterpret_cast<const uint8_t*>(image.constData());
    const uint32_t size = static_cast<uint32_t>(image.size());
    // One buffer serves all frames, sized for a header and a full piece.
    std::vector<uint8_t> frame(kFrameHeaderSize + packetSize);
    for (uint32_t sent = 0; sent < size;) {
        uint32_t packets = 0;
        for (; packets < windowCount && sent < size; ++packets) {
            const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(packetSize, size - sent));
            uint32_t length = 0;
            makePackage(kHead, kDataCmd, sent, piece, data + sent, frame.data(), &length);
            if (!socket.send(frame.data(), length))
                return false;
            sent += piece;
        }
        for (; packets > 0; --packets)
            if (!awaitReply())
                return false;
    }
    return true;
}

}  // namespace

bool kvRawUpdate(uint16_t port, const QByteArray& image, uint16_t packetSize, uint32_t windowCount,
                 int timeoutMs, KvTransferSpan& span)
{
    RawSocket socket(port);
    if (!request(socket, 0, timeoutMs))
        return false;
    span.began();
    if (!sendImage(socket, image, packetSize, windowCount, [&] { return socket.receiveOne(timeoutMs); }))
        return false;
    span.ended();
    return request(socket, 0xFFFFFFFF, timeoutMs);
}

bool kvRawUpdateBlocking(uint16_t port, const QByteArray& image, uint16_t packetSize, uint32_t windowCount,
                         int timeoutMs, KvTransferSpan& span)
{
    RawSocket socket(port);
    // The time-out must be set before the data phase, because receiveBlocking() has no other
    // limit; the control exchanges still wait through poll().
    if (!socket.setReceiveTimeout(timeoutMs) || !request(socket, 0, timeoutMs))
        return false;
    span.began();
    if (!sendImage(socket, image, packetSize, windowCount, [&] { return socket.receiveBlocking(); }))
        return false;
    span.ended();
    return request(socket, 0xFFFFFFFF, timeoutMs);
}

namespace {

// Replies counted by a receiver thread of their own, which wakes the sender
// once the count it waits for is reached: the engine's thread hand-off,
// without its channel, parser and queue.
class ReplyCounter {
public:
    explicit ReplyCounter(int fd) : fd(fd)
    {
        // If the pipe cannot be made, no thread starts and waitFor() runs into its time-out.
        if (::pipe2(stopPipe, O_CLOEXEC) == 0)
            receiver = std::thread([this] { run(); });
    }
    ~ReplyCounter()
    {
        if (receiver.joinable()) {
            // The byte wakes the receiver from its endless poll; it must be joined before the pipe
            // ends are closed and the members it uses go away.
            const char stop = 's';
            (void)!::write(stopPipe[1], &stop, 1);
            receiver.join();
        }
        for (int end : stopPipe)
            if (end >= 0)
                ::close(end);
    }

    // Waits until `total` replies have arrived since the start.
    bool waitFor(uint64_t total, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        wanted = total;
        // The predicate is tested before sleeping, so replies that came in ahead of this call are
        // not missed.
        const bool reached = arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count >= total; });
        // Back to the maximum, so the receiver does not notify while nobody waits.
        wanted = UINT64_MAX;
        return reached;
    }

private:
    void run()
    {
        uint8_t reply[1024];
        for (;;) {
            // Rebuilt each round with revents at zero, so an interrupted poll falls through to the
            // next round.
            pollfd set[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (::poll(set, 2, -1) < 0 && errno != EINTR)
                return;
            if (set[1].revents != 0)
                return;
            // MSG_DONTWAIT keeps the thread from blocking in recv(), where the stop pipe could not
            // reach it.
            if ((set[0].revents & POLLIN) == 0 || ::recv(fd, reply, sizeof reply, MSG_DONTWAIT) < 0)
                continue;
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Count and target are compared under the lock waitFor() sets them with, and
                // replies short of the target do not wake the sender.
                wake = ++count >= wanted;
            }
            if (wake)
                arrived.notify_one();
        }
    }

    int fd;
    int stopPipe[2] = {-1, -1};
    std::mutex mutex;
    std::condition_variable arrived;
    uint64_t count = 0;
    uint64_t wanted = UINT64_MAX;
    std::thread receiver;
};

}  // namespace

bool kvRawUpdateWithReceiverThread(uint16_t port, const QByteArray& image, uint16_t packetSize,
                                   uint32_t windowCount, int timeoutMs, KvTransferSpan& span)
{
    RawSocket socket(port);
    // Declared after the socket and so destroyed first: the receiver has been joined by the time
    // the descriptor closes.
    ReplyCounter replies(socket.descriptor());
    uint8_t control[kFrameHeaderSize];
    uint32_t length = 0;
    // Running total over the whole transfer, as the counter is never reset: the opening control
    // frame makes it 1, and a first window of 2 packets raises it to 3.
    uint64_t expected = 0;
    makePackage(kHead, kCtrlCmd, 0, 0, nullptr, control, &length);
    if (!socket.send(control, length) || !replies.waitFor(++expected, timeoutMs))
        return false;
    span.began();
    const auto* data = reinterpret_cast<const uint8_t*>(image.constData());
    const uint32_t size = static_cast<uint32_t>(image.size());
    std::vector<uint8_t> frame(kFrameHeaderSize + packetSize);
    for (uint32_t sent = 0; sent < size;) {
        for (uint32_t packets = 0; packets < windowCount && sent < size; ++packets) {
            const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(packetSize, size - sent));
            makePackage(kHead, kDataCmd, sent, piece, data + sent, frame.data(), &length);
            if (!socket.send(frame.data(), length))
                return false;
            sent += piece;
            ++expected;
        }
        // One wait covers the whole window, so timeoutMs bounds all its replies together rather
        // than each one.
        if (!replies.waitFor(expected, timeoutMs))
            return false;
    }
    span.ended();
    makePackage(kHead, kCtrlCmd, 0xFFFFFFFF, 0, nullptr, control, &length);
    return socket.send(control, length) && replies.waitFor(++expected, timeoutMs);
}
