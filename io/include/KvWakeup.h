#pragma once
// A wake-up that ends a wait at once when another thread (or, on POSIX, a
// signal handler) fires it, for a program that waits on a descriptor or an
// event of its own together with a stop request (the simulator's
// transports). The channels keep using their backend's wake-ups.

#include <chrono>
#include <cstdint>
#include <memory>

class KvWakeup {
public:
    using Clock = std::chrono::steady_clock;
    enum WaitResult { Ready, Woken, TimedOut, Failed };

    // What a wait waits for beside the wake-up: on POSIX a descriptor and
    // the poll() events (POLLIN, POLLOUT) it is to have; on Windows an event
    // handle (a socket's WSAEventSelect event), whose own state says it.
    struct Waitable {
        intptr_t handle;
        short events;
    };

    KvWakeup();
    ~KvWakeup();
    KvWakeup(const KvWakeup&) = delete;
    KvWakeup& operator=(const KvWakeup&) = delete;

    bool isValid() const;
    // Makes every current and future wait return Woken until drain(). On
    // POSIX one write() to a pipe: safe inside a signal handler.
    void wake();
    void drain();
    // Waits until what is ready, the wake-up fires (which wins when both
    // are), or deadline passes (Clock::time_point::max(): no limit).
    WaitResult waitUntil(const Waitable& what, Clock::time_point deadline) const;

private:
    struct Platform;
    std::unique_ptr<Platform> platform;
};
