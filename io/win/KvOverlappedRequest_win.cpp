/*
 * Tracks one overlapped request until the system is done with it. The caller issues it with
 * record(), then calls markPending(). Only a completion seen by wait() or cancelAndSettle() clears
 * that mark; after any other end the destructor still settles the request.
 */
#include "KvOverlappedRequest_win.h"

KvOverlappedRequest_win::KvOverlappedRequest_win(HANDLE file_) : file(file_)
{
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

KvOverlappedRequest_win::~KvOverlappedRequest_win()
{
    if (pending)
        cancelAndSettle();
    if (overlapped.hEvent != nullptr)
        CloseHandle(overlapped.hEvent);
}

KvOverlappedRequest_win::WaitEnd KvOverlappedRequest_win::wait(const HANDLE* wakeups, DWORD wakeupCount,
                                                                DWORD timeoutMs)
{
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    handles[0] = overlapped.hEvent;
    DWORD count = 1;
    // Null wake-ups are skipped: {null, B} gives the handles {event, B} and a count of 2.
    for (DWORD i = 0; i < wakeupCount && count < MAXIMUM_WAIT_OBJECTS; ++i)
        if (wakeups[i] != nullptr)
            handles[count++] = wakeups[i];
    // The request's event comes first, so a completion is reported even when
    // a wake-up is set as well.
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (result == WAIT_OBJECT_0) {
        pending = false;
        return WaitEnd::Completed;
    }
    if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count)
        return WaitEnd::Woken;
    if (result == WAIT_TIMEOUT)
        return WaitEnd::TimedOut;
    return WaitEnd::Failed;
}

void KvOverlappedRequest_win::cancelAndSettle()
{
    if (!pending)
        return;
    CancelIo(file);
    // CancelIo does not wait; the event is set once the request has ended, cancelled or completed.
    WaitForSingleObject(overlapped.hEvent, INFINITE);
    pending = false;
}
