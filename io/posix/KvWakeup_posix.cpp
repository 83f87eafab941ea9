/*
 * Lets one thread end another's wait on a descriptor through a non-blocking pipe: a written byte
 * makes the read end readable and stays there until drained, so a wake-up sent before the wait
 * began still counts. The wait variants reduce their arguments to a deadline and a list of pipe
 * ends, then meet in one ppoll loop. KvWakeup, at the end, passes its calls on to the same pipe
 * class.
 */
#include "KvWakeup_posix.h"

#include "KvWakeup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <poll.h>
#include <unistd.h>

KvWakeup_posix::KvWakeup_posix()
{
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The fallback keeps pipeError nonzero after a failed pipe2, since creationError() uses 0
        // for a pipe that was made.
        pipeError = errno != 0 ? errno : EMFILE;
        fds[0] = fds[1] = -1;
    }
}

KvWakeup_posix::~KvWakeup_posix()
{
    if (fds[0] >= 0) {
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

void KvWakeup_posix::wake()
{
    if (fds[1] < 0)
        return;
    const char byte = 1;
    // A full pipe already wakes every waiter; the lost byte does not matter.
    ssize_t ignored = ::write(fds[1], &byte, 1);
    (void)ignored;
}

void KvWakeup_posix::drain()
{
    if (fds[0] < 0)
        return;
    char sink[64];
    // Several wake() calls may have left a byte each, so this reads until the pipe is empty; being
    // non-blocking, the last read fails instead of hanging.
    while (::read(fds[0], sink, sizeof sink) > 0) {
    }
}

KvWakeup_posix::WaitResult KvWakeup_posix::wait(int fd, short events, int timeoutMs) const
{
    const Clock::time_point deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    return waitUntil(fd, events, deadline);
}

KvWakeup_posix::WaitResult KvWakeup_posix::waitUntil(int fd, short events, Clock::time_point deadline) const
{
    // Without a pipe the count is 0, and only the descriptor or the deadline can end the wait.
    return waitOn(fd, events, deadline, fds, fds[0] >= 0 ? 1 : 0);
}

KvWakeup_posix::WaitResult KvWakeup_posix::waitUntil(int fd, short events, Clock::time_point deadline,
                                                     const KvWakeup_posix& other) const
{
    int wakeFds[2];
    int count = 0;
    for (const KvWakeup_posix* wakeup : {this, &other}) {
        if (wakeup->fds[0] >= 0)
            wakeFds[count++] = wakeup->fds[0];
    }
    return waitOn(fd, events, deadline, wakeFds, count);
}

KvWakeup_posix::WaitResult KvWakeup_posix::waitOn(int fd, short events, Clock::time_point deadline,
                                                  const int* wakeFds, int wakeCount)
{
    for (;;) {
        pollfd set[3] = {{fd, events, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        for (int i = 0; i < wakeCount; ++i)
            set[1 + i].fd = wakeFds[i];
        // ppoll takes the time left to the nanosecond: poll's milliseconds,
        // rounded down, would end a wait early and have callers that wait
        // again for the rest spin through their last millisecond.
        timespec left = {};
        const bool limited = deadline != Clock::time_point::max();
        if (limited) {
            // A deadline already past becomes zero, so the descriptors are still looked at once.
            // With 1.5 s left, tv_sec is 1 and tv_nsec is 500000000.
            const auto remaining = std::max(Clock::duration::zero(), deadline - Clock::now());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining);
            left.tv_sec = static_cast<time_t>(seconds.count());
            left.tv_nsec = static_cast<long>(std::chrono::nanoseconds(remaining - seconds).count());
        }
        const int n = ::ppoll(set, static_cast<nfds_t>(1 + wakeCount), limited ? &left : nullptr, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failed;
        }
        if (n == 0)
            return TimedOut;
        // Wake-ups are checked before the descriptor: when both are ready the result is Woken, so
        // steady input cannot hide a stop.
        for (int i = 0; i < wakeCount; ++i) {
            if (set[1 + i].revents & POLLIN)
                return Woken;
        }
        // Errors and hang-ups count as Ready whatever was asked for, so that the caller's next
        // call on the descriptor meets the error.
        if (set[0].revents & (events | POLLERR | POLLHUP | POLLNVAL))
            return Ready;
    }
}

// The neutral wake-up, on the self-pipe.
struct KvWakeup::Platform {
    KvWakeup_posix wakeup;
};

KvWakeup::KvWakeup() : platform(std::make_unique<Platform>()) {}

KvWakeup::~KvWakeup() = default;

bool KvWakeup::isValid() const
{
    return platform->wakeup.isValid();
}

void KvWakeup::wake()
{
    platform->wakeup.wake();
}

void KvWakeup::drain()
{
    platform->wakeup.drain();
}

KvWakeup::WaitResult KvWakeup::waitUntil(const Waitable& what, Clock::time_point deadline) const
{
    switch (platform->wakeup.waitUntil(static_cast<int>(what.handle), what.events, deadline)) {
    case KvWakeup_posix::Ready:
        return Ready;
    case KvWakeup_posix::Woken:
        return Woken;
    case KvWakeup_posix::TimedOut:
        return TimedOut;
    case KvWakeup_posix::Failed:
        break;
    }
    return Failed;
}
