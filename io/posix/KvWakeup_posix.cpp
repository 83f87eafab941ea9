#include "KvWakeup_posix.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

KvWakeup_posix::KvWakeup_posix()
{
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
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
    while (::read(fds[0], sink, sizeof sink) > 0) {
    }
}

KvWakeup_posix::WaitResult KvWakeup_posix::wait(int fd, short events, int timeoutMs) const
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd set[2] = {{fd, events, 0}, {fds[0], POLLIN, 0}};
        int left = -1;
        if (timeoutMs >= 0) {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            left = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
        const int n = ::poll(set, fds[0] >= 0 ? 2 : 1, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failed;
        }
        if (n == 0)
            return TimedOut;
        if (fds[0] >= 0 && (set[1].revents & POLLIN))
            return Woken;
        if (set[0].revents & (events | POLLERR | POLLHUP | POLLNVAL))
            return Ready;
    }
}
