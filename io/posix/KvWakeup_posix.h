#pragma once
#include <chrono>

// A self-pipe that wakes a thread blocked in poll(): the channels' reads and
// writes wait on their descriptor and on this, so a stop or a close from
// another thread ends the wait at once instead of after a time-out.

class KvWakeup_posix {
public:
    using Clock = std::chrono::steady_clock;
    enum WaitResult { Ready, Woken, TimedOut, Failed };

    KvWakeup_posix();
    ~KvWakeup_posix();
    KvWakeup_posix(const KvWakeup_posix&) = delete;
    KvWakeup_posix& operator=(const KvWakeup_posix&) = delete;

    bool isValid() const { return fds[0] >= 0; }
    // Why the pipe could not be made (errno), 0 when it was.
    int creationError() const { return pipeError; }
    // Makes every current and future wait return Woken until drain().
    void wake();
    void drain();

    // Waits until fd has the requested events (POLLIN / POLLOUT), the wake-up
    // fires, or timeoutMs passes (-1: no limit). EINTR restarts the wait with
    // the time left. A time-out is never reported before its time has passed.
    WaitResult wait(int fd, short events, int timeoutMs) const;
    // The same up to a point in time (Clock::time_point::max(): no limit),
    // to the nanosecond rather than the millisecond.
    WaitResult waitUntil(int fd, short events, Clock::time_point deadline) const;
    // The same beside a second wake-up, one for each reason to end a wait
    // (a cancel, a close): Woken when either has fired.
    WaitResult waitUntil(int fd, short events, Clock::time_point deadline, const KvWakeup_posix& other) const;

private:
    static WaitResult waitOn(int fd, short events, Clock::time_point deadline, const int* wakeFds, int wakeCount);

    int fds[2] = {-1, -1};
    int pipeError = 0;
};
