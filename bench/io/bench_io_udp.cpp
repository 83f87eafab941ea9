// Figures for the UDP channel on loopback: round trip through the channel
// against the same exchange on raw sockets, CPU cost of an idle open
// channel, and how long a close takes while the read thread waits.
//
// Usage: bench_io_udp [round trips per trial] [idle seconds]

#include "posix/KvUdpClientIO_posix.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPacketSize = 256;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int boundSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

uint16_t portOf(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// Sends every datagram back to its sender until an empty one arrives.
class EchoPeer {
public:
    EchoPeer() : fd(boundSocket()), thread([this] { run(); }) {}
    ~EchoPeer()
    {
        const int stopper = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = loopback(port());
        ::sendto(stopper, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        thread.join();
        ::close(stopper);
        ::close(fd);
    }
    uint16_t port() const { return portOf(fd); }

private:
    void run()
    {
        uint8_t buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0)
                return;
            ::sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    int fd;
    std::thread thread;
};

// Raw sockets: the caller's thread sends and blocks in recvfrom.
double rawRoundTrips(uint16_t echoPort, int count)
{
    const int fd = boundSocket();
    const sockaddr_in to = loopback(echoPort);
    uint8_t packet[kPacketSize] = {0xA5};
    uint8_t reply[2048];
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::recv(fd, reply, sizeof reply, 0);
    }
    const double elapsed = secondsSince(start);
    ::close(fd);
    return elapsed / count;
}

// Raw sockets shaped like the channel: a receiver thread blocks in recv and
// wakes the caller, so the figure holds the same thread hand-off.
double rawThreadedRoundTrips(uint16_t echoPort, int count);

// The channel as the protocol engine uses it: the caller writes, the reply
// reaches the read callback on the read thread, which wakes the caller.
class ReplyWaiter {
public:
    static void onRead(const uint8_t*, int32_t, void* self)
    {
        auto* waiter = static_cast<ReplyWaiter*>(self);
        std::lock_guard<std::mutex> lock(waiter->mutex);
        ++waiter->replies;
        waiter->arrived.notify_one();
    }
    void waitFor(long n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [&] { return replies >= n; });
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    long replies = 0;
};

double channelRoundTrips(uint16_t echoPort, int count)
{
    KvUdpClientIO_posix channel;
    ReplyWaiter waiter;
    channel.setReadCallback(&ReplyWaiter::onRead, &waiter);
    if (!channel.open("127.0.0.1", 0, "127.0.0.1", echoPort)) {
        std::fprintf(stderr, "open failed\n");
        std::exit(1);
    }
    uint8_t packet[kPacketSize] = {0xA5};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        channel.write(packet, sizeof packet, 1000);
        waiter.waitFor(i + 1);
    }
    const double elapsed = secondsSince(start);
    channel.close();
    return elapsed / count;
}

double rawThreadedRoundTrips(uint16_t echoPort, int count)
{
    const int fd = boundSocket();
    const sockaddr_in to = loopback(echoPort);
    ReplyWaiter waiter;
    std::thread receiver([&] {
        uint8_t reply[2048];
        for (int i = 0; i < count; ++i) {
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            ReplyWaiter::onRead(reply, static_cast<int32_t>(n), &waiter);
        }
    });
    uint8_t packet[kPacketSize] = {0xA5};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        ::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        waiter.waitFor(i + 1);
    }
    const double elapsed = secondsSince(start);
    receiver.join();
    ::close(fd);
    return elapsed / count;
}

// The same channel with the reply handled where it arrives: the read
// callback sends the next packet, so no thread hand-off is measured.
struct PingPong {
    KvUdpClientIO_posix channel;
    std::atomic<int> left{0};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    uint8_t packet[kPacketSize] = {0xA5};

    static void onRead(const uint8_t*, int32_t, void* self)
    {
        auto* p = static_cast<PingPong*>(self);
        if (p->left.fetch_sub(1) > 1) {
            p->channel.write(p->packet, sizeof p->packet, 1000);
            return;
        }
        std::lock_guard<std::mutex> lock(p->mutex);
        p->done = true;
        p->finished.notify_one();
    }
};

double callbackRoundTrips(uint16_t echoPort, int count)
{
    PingPong p;
    p.left = count;
    p.channel.setReadCallback(&PingPong::onRead, &p);
    p.channel.open("127.0.0.1", 0, "127.0.0.1", echoPort);
    const Clock::time_point start = Clock::now();
    p.channel.write(p.packet, sizeof p.packet, 1000);
    {
        std::unique_lock<std::mutex> lock(p.mutex);
        p.finished.wait(lock, [&] { return p.done; });
    }
    const double elapsed = secondsSince(start);
    p.channel.close();
    return elapsed / count;
}

double processCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double idleCpuPercent(uint16_t port, int seconds)
{
    KvUdpClientIO_posix channel;
    channel.open(nullptr, 0, "127.0.0.1", port);
    const double cpuStart = processCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double percent = 100.0 * (processCpuSeconds() - cpuStart) / secondsSince(start);
    channel.close();
    return percent;
}

struct Latency {
    double medianMs;
    double maxMs;
};

Latency closeLatency(uint16_t port, bool created)
{
    std::vector<double> samples;
    for (int i = 0; i < 20; ++i) {
        KvUdpClientIO_posix channel;
        std::thread receiver;
        if (created) {
            channel.create("127.0.0.1", 0, "127.0.0.1", port);
            channel.setReceiveTimeout(1000);
            receiver = std::thread([&channel] {
                uint8_t buffer[256];
                while (channel.recvFrom(buffer, 256, nullptr, nullptr) >= 0) {
                }
            });
        } else {
            channel.open("127.0.0.1", 0, "127.0.0.1", port);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const Clock::time_point start = Clock::now();
        channel.close();
        if (receiver.joinable())
            receiver.join();
        samples.push_back(secondsSince(start) * 1000.0);
    }
    return {median(samples), *std::max_element(samples.begin(), samples.end())};
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 5;
    EchoPeer echo;

    // Alternate the variants so that load from elsewhere hits them alike.
    std::vector<double> raw, rawThreaded, channel, callback;
    for (int trial = 0; trial < 5; ++trial) {
        raw.push_back(rawRoundTrips(echo.port(), count));
        callback.push_back(callbackRoundTrips(echo.port(), count));
        rawThreaded.push_back(rawThreadedRoundTrips(echo.port(), count));
        channel.push_back(channelRoundTrips(echo.port(), count));
    }
    const double rawUs = median(raw) * 1e6;
    const double rawThreadedUs = median(rawThreaded) * 1e6;
    const double channelUs = median(channel) * 1e6;
    const double callbackUs = median(callback) * 1e6;
    std::printf("UDP round trip, %d-byte datagrams, loopback echo, median of 5 x %d:\n", kPacketSize, count);
    std::printf("  raw: sendto + recv on the caller                  %8.2f us\n", rawUs);
    std::printf("  channel: write, next write from the read callback %8.2f us   ratio %.2f to raw\n",
                callbackUs, callbackUs / rawUs);
    std::printf("  raw: receiver thread wakes the caller             %8.2f us\n", rawThreadedUs);
    std::printf("  channel: write, read callback wakes the caller    %8.2f us   ratio %.2f to raw with thread, %.2f to raw\n",
                channelUs, channelUs / rawThreadedUs, channelUs / rawUs);

    const Latency opened = closeLatency(echo.port(), false);
    const Latency created = closeLatency(echo.port(), true);
    std::printf("close while the read thread waits:            median %.3f ms, max %.3f ms\n", opened.medianMs, opened.maxMs);
    std::printf("close while recvFrom waits on another thread: median %.3f ms, max %.3f ms\n", created.medianMs, created.maxMs);

    std::printf("idle open channel over %d s:                  %.3f %% of a core\n", idleSeconds,
                idleCpuPercent(echo.port(), idleSeconds));
    return 0;
}
