#pragma once
// Shared pieces of the channel tests: a small channel over one end of a real
// socket pair (the test holds the other end), a thread-safe sink for the
// read callback, a one-shot event, and a raw UDP peer.

#include "KvIO.h"
#include "posix/KvWakeup_posix.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KvCallbackRecorder.h"
#include "KvTestBytes.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A channel over one end of a stream socket pair, receiving as the real
// ones do: a wait on the descriptor beside a cancel and a close wake-up. A
// closed peer end is a failed device. writeLimit makes writes short on
// purpose; duringClose runs inside closeImpl so that tests can hold a close
// open.
class PairChannel : public KvIO {
public:
    ~PairChannel() override { closeDescriptor(); }

    // Opens over a fresh pair and hands the other end to the caller.
    bool openPair(int* peer, int receiveBlockSize = 64)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        cancelWakeup.drain();
        closeWakeup.drain();
        fd.store(ends[0]);
        *peer = ends[1];
        setReceiveBlockSize(receiveBlockSize);
        return true;
    }

    bool isOpen() override { return fd.load() >= 0; }
    void interruptReceive() override { cancelWakeup.wake(); }

    void closeImpl() override
    {
        ++closeImplCalls;
        if (duringClose)
            duringClose();
        closeWakeup.wake();
        closeDescriptor();
    }

    int writeImpl(const uint8_t* data, int len, uint32_t) override
    {
        const int n = len < writeLimit.load() ? len : writeLimit.load();
        const ssize_t sent = ::send(fd.load(), data, static_cast<size_t>(n), MSG_NOSIGNAL);
        return sent < 0 ? -1 : static_cast<int>(sent);
    }

    std::atomic<int> writeLimit{INT_MAX};
    std::atomic<int> closeImplCalls{0};
    std::function<void()> duringClose;

protected:
    int receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait) override
    {
        const int descriptor = fd.load();
        if (descriptor < 0)
            return -1;
        if (wait) {
            switch (cancelWakeup.waitUntil(descriptor, POLLIN, deadline, closeWakeup)) {
            case KvWakeup_posix::Ready:
                break;
            case KvWakeup_posix::Woken:
                cancelWakeup.drain();
                return kNoInput;
            case KvWakeup_posix::TimedOut:
                return kNoInput;
            case KvWakeup_posix::Failed:
                return -1;
            }
        }
        const ssize_t n = ::recv(descriptor, buffer, static_cast<size_t>(len), MSG_DONTWAIT);
        if (n == 0)
            return -1;  // peer gone
        if (n < 0)
            return errno == EAGAIN ? kNoInput : -1;
        return static_cast<int>(n);
    }

private:
    void closeDescriptor()
    {
        const int old = fd.exchange(-1);
        if (old >= 0)
            ::close(old);
    }

    std::atomic<int> fd{-1};
    KvWakeup_posix cancelWakeup;
    KvWakeup_posix closeWakeup;
};

inline void sendAll(int fd, const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// Reads exactly n bytes from a blocking descriptor, at most `limit` long.
inline Bytes receiveExactly(int fd, size_t n, int limitMs = 5000)
{
    Bytes out(n);
    size_t done = 0;
    while (done < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limitMs) <= 0)
            break;
        const ssize_t got = ::recv(fd, out.data() + done, n - done, 0);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
}

inline int openDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count - 1;  // the directory stream itself
}

inline uint32_t ipv4(const char* text)
{
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A plain UDP socket on a loopback address, the other side of a channel.
class UdpPeer {
public:
    explicit UdpPeer(const char* address = "127.0.0.1", uint16_t port = 0)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = ipv4(address);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~UdpPeer() { ::close(fd); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool isBound() const { return bound; }
    uint16_t port() const
    {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        return ntohs(a.sin_port);
    }
    bool sendTo(const Bytes& data, const sockaddr_in& to)
    {
        return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
            == static_cast<ssize_t>(data.size());
    }
    bool sendTo(const Bytes& data, const char* address, uint16_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = ipv4(address);
        return sendTo(data, to);
    }
    // One datagram, or an empty one after `limitMs`; the sender goes to *from.
    Bytes receive(sockaddr_in* from = nullptr, int limitMs = 5000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limitMs) <= 0)
            return {};
        Bytes data(65536);
        sockaddr_in sender{};
        socklen_t size = sizeof sender;
        const ssize_t n = ::recvfrom(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sender), &size);
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (from != nullptr)
            *from = sender;
        return data;
    }
    int descriptor() const { return fd; }

private:
    int fd = -1;
    bool bound = false;
};
