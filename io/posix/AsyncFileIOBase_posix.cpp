#include "AsyncFileIOBase_posix.h"

#include "KvDiagnostics.h"
#include "KvWakeupErrors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

int failRead(int error)
{
    kvDiagnostic(KvDiagnostic::DebugOutput, "Read failed on error %d\r\n", error);
    return -1;
}

int failWrite(int error)
{
    kvDiagnostic(KvDiagnostic::DebugOutput, "Write failed on error %d\r\n", error);
    return -1;
}

// A hung-up terminal reads as end of file; a USB printer may also hand over
// an empty packet, which is no reason to give up the device.
bool hasHungUp(int fd)
{
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Some other holder must not share the device: a lock against every other
// opener that asks for one (another Corvane, flock users), and the
// terminal's own exclusive mode against the rest. Neither is a terminal
// feature for a USB printer; the lock alone serves there.
bool claimExclusively(int fd, const struct stat& checked)
{
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != checked.st_rdev)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    ::ioctl(fd, TIOCEXCL);
    return true;
}

} // namespace

AsyncFileIOBase_posix::~AsyncFileIOBase_posix()
{
    // Owners close before destroying; a channel destroyed open still gives
    // its device back instead of leaking it.
    closeDescriptor(retireDescriptor());
}

int AsyncFileIOBase_posix::retireDescriptor()
{
    return gate.retire([this] { closeWakeup.wake(); });
}

void AsyncFileIOBase_posix::closeDescriptor(int fd)
{
    if (fd < 0)
        return;
    // The terminal keeps its exclusive mode while anyone else still holds
    // it open; give it up so the next open is not refused.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

int AsyncFileIOBase_posix::wakeupCreationError() const
{
    // Without its wake-ups a read could not be stopped nor a close finish.
    return kvFirstCreationError<KvWakeup_posix>({&cancelWakeup, &closeWakeup});
}

bool AsyncFileIOBase_posix::failOpen(int systemError, const char* path)
{
    noteOpenError(systemError, path);
    return false;
}

bool AsyncFileIOBase_posix::openDevice(const char* path, int notADeviceError)
{
    // Reopening replaces the device; the old descriptor would otherwise be
    // lost.
    if (isOpen())
        close();
    if (const int wakeupError = wakeupCreationError())
        return failOpen(wakeupError, path);
    if (path == nullptr || path[0] == '\0')
        return failOpen(ENOENT, path);
    // Checked before the open, because opening some devices already acts on
    // them (a terminal raises its modem lines).
    struct stat checked {};
    if (::stat(path, &checked) != 0)
        return failOpen(errno, path);
    if (!S_ISCHR(checked.st_mode))
        return failOpen(notADeviceError, path);
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failOpen(errno, path);
    if (!claimExclusively(fd, checked)) {
        ::close(fd);
        return failOpen(EBUSY, path);
    }
    noteOpenError(0, path);
    // Wake-ups left from the previous close must not end the new waits.
    cancelWakeup.drain();
    closeWakeup.drain();
    gate.adopt(fd);
    return true;
}

void AsyncFileIOBase_posix::discardInputUntilQuiet(int quietMs, int limitMs)
{
    DescriptorLease lease(*this);
    if (lease.fd() < 0)
        return;
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    uint8_t scrap[256];
    while (std::chrono::steady_clock::now() < giveUpAt) {
        pollfd input{lease.fd(), POLLIN, 0};
        const int ready = ::poll(&input, 1, quietMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (input.revents & POLLIN) == 0)
            return;  // quiet, or nothing more to read from a line in trouble
        if (::read(lease.fd(), scrap, sizeof scrap) <= 0)
            return;
    }
}

bool AsyncFileIOBase_posix::isOpen()
{
    // A channel being closed is closed already to its callers: a receive
    // that found it closing must not be called again at once.
    return gate.handle() >= 0 && !gate.isClosing();
}

void AsyncFileIOBase_posix::closeImpl()
{
    closeDescriptor(retireDescriptor());
}

void AsyncFileIOBase_posix::sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void AsyncFileIOBase_posix::interruptReceive()
{
    cancelWakeup.wake();
}

uint32_t AsyncFileIOBase_posix::deviceWriteLimitMs(int) const
{
    return UINT32_MAX;
}

int AsyncFileIOBase_posix::receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait)
{
    if (len <= 0)
        return 0;
    DescriptorLease lease(*this);
    if (lease.fd() < 0) {
        kvDiagnostic(KvDiagnostic::DebugOutput, "Read exit on closed\r\n");
        return lease.closing() ? kNoInput : -1;
    }
    return readAvailable(lease.fd(), buffer, len, deadline, wait);
}

int AsyncFileIOBase_posix::readAvailable(int fd, uint8_t* buffer, int len, Clock::time_point deadline, bool wait)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(len));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0 && hasHungUp(fd))
            return failRead(EIO);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return failRead(errno);
        if (!wait)
            return kNoInput;
        switch (cancelWakeup.waitUntil(fd, POLLIN, deadline, closeWakeup)) {
        case KvWakeup_posix::Ready:
            continue;
        case KvWakeup_posix::TimedOut:
            return kNoInput;
        case KvWakeup_posix::Woken:
            if (isClosing()) {
                kvDiagnostic(KvDiagnostic::DebugOutput, "Read exit on closed\r\n");
                return kNoInput;
            }
            cancelWakeup.drain();
            return kNoInput;
        case KvWakeup_posix::Failed:
            return failRead(errno);
        }
    }
}

int AsyncFileIOBase_posix::writeImpl(const uint8_t* data, int len, uint32_t timeoutMs)
{
    if (len < 0)
        return failWrite(EINVAL);
    DescriptorLease lease(*this);
    if (lease.fd() < 0) {
        kvDiagnostic(KvDiagnostic::DebugOutput, "Write exit on closed\r\n");
        return -1;
    }
    return writeWithin(lease.fd(), data, len, std::min(timeoutMs, deviceWriteLimitMs(len)));
}

int AsyncFileIOBase_posix::writeWithin(int fd, const uint8_t* data, int len, uint32_t limitMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    int written = 0;
    while (written < len) {
        const ssize_t n = ::write(fd, data + written, static_cast<size_t>(len - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return failWrite(errno);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kvDiagnostic(KvDiagnostic::DebugOutput, "Write canceled on timeout %d. Writted bytes %d.\r\n",
                                static_cast<int>(limitMs), written);
            return written;
        }
        const int waitMs = static_cast<int>(std::min<long long>(left, INT_MAX));
        switch (closeWakeup.wait(fd, POLLOUT, waitMs)) {
        case KvWakeup_posix::Ready:
        case KvWakeup_posix::TimedOut:
            continue;
        case KvWakeup_posix::Woken:
            kvDiagnostic(KvDiagnostic::DebugOutput, "Write exit on closed\r\n");
            return -1;
        case KvWakeup_posix::Failed:
            return failWrite(errno);
        }
    }
    return written;
}
