#pragma once
// One overlapped request on a file or socket handle: its record and its own
// manual-reset event, created for the request and closed with it.
//
// A request the caller gives up on (cancel flag, time-out, close) is
// cancelled and then waited for: until the system completes it, it may still
// write into the record, the caller's buffer and the byte count. The
// destructor does the same for a request left pending, so no return path can
// release them early.

#include "KvWindows_win.h"

class KvOverlappedRequest_win {
public:
    enum class WaitEnd { Completed, Woken, TimedOut, Failed };

    explicit KvOverlappedRequest_win(HANDLE file);
    ~KvOverlappedRequest_win();
    KvOverlappedRequest_win(const KvOverlappedRequest_win&) = delete;
    KvOverlappedRequest_win& operator=(const KvOverlappedRequest_win&) = delete;

    // False when the event could not be created; the request must not be issued.
    bool isValid() const { return overlapped.hEvent != nullptr; }
    OVERLAPPED* record() { return &overlapped; }

    // The system took the request and will complete it later.
    void markPending() { pending = true; }

    // Blocks until the request completes, one of the wake-up events is set,
    // or timeoutMs passes (INFINITE: no limit). Completion wins over a
    // wake-up that arrives at the same time.
    WaitEnd wait(const HANDLE* wakeups, DWORD wakeupCount, DWORD timeoutMs);

    // Cancels the calling thread's requests on the handle (CancelIo) and
    // waits until this one has completed, whichever way it ended.
    void cancelAndSettle();

private:
    HANDLE file;
    OVERLAPPED overlapped{};
    bool pending = false;
};
