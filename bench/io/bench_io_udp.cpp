// Figures for the UDP channel on loopback: round trip through the channel
// (a write, then a receive on the same thread that hands the reply to the
// read callback) against the same exchange on raw sockets, CPU cost of an
// idle open channel, and how long a close takes while a receive waits.
//
// Usage: bench_io_udp [round trips per trial] [idle seconds]

#include "KvBenchFigures.h"
#include "posix/KvUdpClientIO_posix.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The channel as the protocol engine uses it: the caller writes, then
// receives on its own thread; the reply reaches the read callback there.
struct ReplyCounter {
    long replies = 0;
    static void onRead(const uint8_t*, int32_t, void* self) { ++static_cast<ReplyCounter*>(self)->replies; }
};

double channelRoundTrips(uint16_t echoPort, int count)
{
    KvUdpClientIO_posix channel;
    ReplyCounter counter;
    channel.setReadCallback(&ReplyCounter::onRead, &counter);
    if (!channel.open("127.0.0.1", 0, "127.0.0.1", echoPort)) {
        std::fprintf(stderr, "open failed\n");
        std::exit(1);
    }
    uint8_t packet[kPacketSize] = {0xA5};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        channel.write(packet, sizeof packet, 1000);
        while (counter.replies <= i) {
            if (channel.receive(Clock::now() + std::chrono::seconds(1), 1) < 0) {
                std::fprintf(stderr, "receive failed\n");
                std::exit(1);
            }
        }
    }
    const double elapsed = secondsSince(start);
    channel.close();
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
    std::vector<double> samples;  // ms
};

// From a close to the end of the receive it wakes on another thread: the
// printer channel's receive, or recvFrom on a created socket.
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
            receiver = std::thread([&channel] {
                while (channel.receive(Clock::now() + std::chrono::seconds(60), 1) >= 0) {
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const Clock::time_point start = Clock::now();
        channel.close();
        if (receiver.joinable())
            receiver.join();
        samples.push_back(secondsSince(start) * 1000.0);
    }
    return {samples};
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 5;
    EchoPeer echo;

    // Alternate the variants so that load from elsewhere hits them alike;
    // each ratio is taken within one trial.
    constexpr int kTrials = 5;
    std::vector<double> raw, channel, ratio;
    for (int trial = 0; trial < kTrials; ++trial) {
        const double r = rawRoundTrips(echo.port(), count) * 1e6;
        const double ch = channelRoundTrips(echo.port(), count) * 1e6;
        raw.push_back(r);
        channel.push_back(ch);
        ratio.push_back(ch / r);
    }
    std::printf("# UDP round trip, %d-byte datagrams, loopback echo, %d trials of %d (microseconds)\n", kPacketSize,
                kTrials, count);
    kvBenchFigure("udp_raw_us", raw, kTrials);
    kvBenchFigure("udp_callback_us", channel, kTrials);
    kvBenchFigure("udp_callback_ratio", ratio, kTrials);

    const Latency opened = closeLatency(echo.port(), false);
    const Latency created = closeLatency(echo.port(), true);
    kvBenchFigure("udp_close_receive_ms", opened.samples, opened.samples.size());
    kvBenchFigure("udp_close_recvfrom_ms", created.samples, created.samples.size());

    std::vector<double> idle;
    for (int trial = 0; trial < kTrials; ++trial)
        idle.push_back(idleCpuPercent(echo.port(), idleSeconds));
    kvBenchFigure("udp_idle_cpu_percent", idle, kTrials);
    return 0;
}
