/*
 * Reads and writes a Windows device through overlapped requests that a cancel, a close or a time
 * limit can end. A read or write takes a HandleLease, starts its request and waits on it together
 * with the wake-ups; one that does not complete is cancelled and settled before its buffer goes
 * back to the caller. Reads listen to both wake-ups, writes only to the close. Closing wakes the
 * waiting calls through the gate and then closes the handle the gate gives back, and opening
 * drains both wake-ups before the gate gets a new handle.
 */
#include "KvWindows_win.h"

#include "AsyncFileIOBase_win.h"

#include "KvDiagnostics.h"
#include "KvOverlappedRequest_win.h"
#include "KvWakeupErrors.h"

#include <chrono>

namespace {

int failRead(DWORD error)
{
    kvDiagnostic(KvDiagnostic::DebugOutput, "Read failed on error %d\r\n", static_cast<int>(error));
    return -1;
}

int failWrite(DWORD error)
{
    kvDiagnostic(KvDiagnostic::DebugOutput, "Write failed on error %d\r\n", static_cast<int>(error));
    return -1;
}

// How long to wait for a write due by `deadline`: until the time-out has
// been passed, that is, a millisecond beyond it.
DWORD writeWaitMs(std::chrono::steady_clock::time_point deadline)
{
    const unsigned long left = kvWaitLimitUntil(deadline);
    // With 100 ms left the wait is 101 ms. The test keeps the added millisecond from wrapping a
    // limit of INFINITE round to 0.
    return left >= INFINITE - 1 ? INFINITE : left + 1;
}

} // namespace

AsyncFileIOBase_win::AsyncFileIOBase_win() = default;

AsyncFileIOBase_win::~AsyncFileIOBase_win()
{
    // Owners close before destroying; a channel destroyed open still gives
    // its device back instead of leaking it.
    retireHandle();
}

void AsyncFileIOBase_win::retireHandle()
{
    // The wake-up is sent from within retire() so that calls still waiting on the device let go of
    // it. INVALID_HANDLE_VALUE coming back means there is nothing to close here.
    HANDLE file = gate.retire([this] { closeWakeup.wake(); });
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

int AsyncFileIOBase_win::wakeupCreationError() const
{
    // Without its wake-ups a read could not be stopped nor a close finish.
    return kvFirstCreationError<KvWakeup_win>({&cancelWakeup, &closeWakeup});
}

bool AsyncFileIOBase_win::openDevice(const char* path)
{
    // Reopening replaces the device; the old handle would otherwise be lost.
    if (isOpen())
        close();
    // Checked before the device is opened, so this failure leaves no handle to give back.
    if (const int wakeupError = wakeupCreationError()) {
        noteOpenError(wakeupError, path);
        return false;
    }
    if (path == nullptr || path[0] == '\0') {
        noteOpenError(ERROR_FILE_NOT_FOUND, path);
        return false;
    }
    // Share mode 0 makes the open exclusive, and FILE_FLAG_OVERLAPPED is what lets the requests
    // below be waited on and cancelled.
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        noteOpenError(static_cast<int>(GetLastError()), path);
        return false;
    }
    // CreateFile opens an ordinary disk file just as readily, so a path naming one is refused as
    // if no device were there. The gate does not own the handle yet, so it is closed by hand.
    if (GetFileType(file) == FILE_TYPE_DISK) {
        CloseHandle(file);
        noteOpenError(ERROR_FILE_NOT_FOUND, path);
        return false;
    }
    noteOpenError(0, path);
    // Wake-ups left from the previous close must not end the new waits.
    cancelWakeup.drain();
    closeWakeup.drain();
    // Comes after the drains: once the handle is adopted another thread may close the channel, and
    // a later drain could swallow that wake-up.
    gate.adopt(file);
    return true;
}

bool AsyncFileIOBase_win::isOpen()
{
    // A channel being closed is closed already to its callers: a receive
    // that found it closing must not be called again at once.
    return gate.handle() != INVALID_HANDLE_VALUE && !gate.isClosing();
}

void AsyncFileIOBase_win::closeImpl()
{
    retireHandle();
}

void AsyncFileIOBase_win::sleepMs(int ms)
{
    if (ms > 0)
        Sleep(static_cast<DWORD>(ms));
}

void AsyncFileIOBase_win::interruptReceive()
{
    cancelWakeup.wake();
}

bool AsyncFileIOBase_win::pauseUnlessWoken(unsigned long ms)
{
    const HANDLE wakeups[] = {cancelWakeup.handle(), closeWakeup.handle()};
    const DWORD ended = WaitForMultipleObjects(2, wakeups, FALSE, ms);
    // Only the cancel is used up by the pause it ends; the close wake-up stays set for the other
    // waits. If both are set, the lower index, the cancel, is reported.
    if (ended == WAIT_OBJECT_0)
        cancelWakeup.drain();
    return ended == WAIT_TIMEOUT;
}

int AsyncFileIOBase_win::receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait)
{
    if (len <= 0)
        return 0;
    HandleLease lease(*this);
    if (lease.file() == nullptr) {
        kvDiagnostic(KvDiagnostic::DebugOutput, "Read exit on closed\r\n");
        return lease.closing() ? kNoInput : -1;
    }
    // Without waiting, the deadline is the present moment: the read is still issued, and is given
    // up at once if it stays pending.
    return readRequest(lease.file(), buffer, len, wait ? deadline : Clock::now());
}

// Waits for a pending read and says how it ended. On each path but Completed the request is
// cancelled and settled first, because the driver may write into the buffer until then.
AsyncFileIOBase_win::RequestEnd AsyncFileIOBase_win::awaitRead(KvOverlappedRequest_win& request, unsigned long limitMs)
{
    const HANDLE wakeups[] = {cancelWakeup.handle(), closeWakeup.handle()};
    static_assert(kNoWaitLimit == INFINITE, "the header's name for no limit");
    switch (request.wait(wakeups, 2, limitMs)) {
    case KvOverlappedRequest_win::WaitEnd::Completed:
        return RequestEnd::Completed;
    case KvOverlappedRequest_win::WaitEnd::TimedOut:
        request.cancelAndSettle();
        return RequestEnd::TimedOut;
    case KvOverlappedRequest_win::WaitEnd::Woken:
        request.cancelAndSettle();
        // The close is looked at before the cancel is drained, so a wait ended by both reports
        // Closed.
        if (isClosing())
            return RequestEnd::Closed;
        cancelWakeup.drain();
        return RequestEnd::Cancelled;
    case KvOverlappedRequest_win::WaitEnd::Failed:
        request.cancelAndSettle();
        return RequestEnd::Failed;
    }
    return RequestEnd::Failed;
}

int AsyncFileIOBase_win::readRequest(void* file, uint8_t* buffer, int len, Clock::time_point deadline)
{
    DWORD count = 0;
    KvOverlappedRequest_win request(file);
    if (!request.isValid()) {
        kvDiagnostic(KvDiagnostic::DebugOutput, "CreateEvent failed");
        return kNoInput;
    }
    if (ReadFile(file, buffer, static_cast<DWORD>(len), &count, request.record()))
        return static_cast<int>(count);
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        CancelIo(file);
        return failRead(error);
    }
    request.markPending();
    const RequestEnd end = awaitRead(request, kvWaitLimitUntil(deadline));
    const DWORD waitError = GetLastError();
    // No waiting is asked for, as the request has already ended. The count matters for a cancelled
    // read too: if 10 of 64 bytes came before the time-out, those 10 are returned.
    const bool succeeded = GetOverlappedResult(file, request.record(), &count, FALSE) != FALSE;
    switch (end) {
    case RequestEnd::Completed:
        return succeeded ? static_cast<int>(count) : failRead(GetLastError());
    case RequestEnd::Cancelled:
    case RequestEnd::TimedOut:
        // Bytes that arrived before the request was given up are handed
        // on; the device has already given them up.
        return count > 0 ? static_cast<int>(count) : kNoInput;
    case RequestEnd::Closed:
        kvDiagnostic(KvDiagnostic::DebugOutput, "Read exit on closed\r\n");
        return kNoInput;
    case RequestEnd::Failed:
        break;
    }
    return failRead(waitError);
}

// Throws input away until none arrives for quietMs; each completed read starts the quiet time
// anew. limitMs is tested only between reads, so with 50 and 500 a read begun at 499 ms may last
// until about 549. A cancel ends the discarding as well and is used up by it.
void AsyncFileIOBase_win::discardInputUntilQuiet(int quietMs, int limitMs)
{
    HandleLease lease(*this);
    if (lease.file() == nullptr)
        return;
    const Clock::time_point giveUpAt = Clock::now() + std::chrono::milliseconds(limitMs);
    uint8_t scrap[256];
    while (Clock::now() < giveUpAt) {
        KvOverlappedRequest_win request(lease.file());
        if (!request.isValid())
            return;
        DWORD count = 0;
        if (ReadFile(lease.file(), scrap, sizeof scrap, &count, request.record())) {
            if (count == 0)
                return;
            // Data was already there, so the next read follows without a wait.
            continue;
        }
        if (GetLastError() != ERROR_IO_PENDING)
            return;  // nothing more to read from a device in trouble
        request.markPending();
        if (awaitRead(request, static_cast<DWORD>(quietMs)) != RequestEnd::Completed)
            return;  // quiet (the request is settled), or closing
        if (!GetOverlappedResult(lease.file(), request.record(), &count, FALSE) || count == 0)
            return;
    }
}

int AsyncFileIOBase_win::writeImpl(const uint8_t* data, int len, uint32_t timeoutMs)
{
    if (len < 0)
        return failWrite(ERROR_INVALID_PARAMETER);
    HandleLease lease(*this);
    if (lease.file() == nullptr) {
        kvDiagnostic(KvDiagnostic::DebugOutput, "Write exit on closed\r\n");
        return -1;
    }
    return writeRequest(lease.file(), data, len, timeoutMs);
}

int AsyncFileIOBase_win::writeRequest(void* file, const uint8_t* data, int len, uint32_t timeoutMs)
{
    DWORD count = 0;
    KvOverlappedRequest_win request(file);
    if (!request.isValid()) {
        kvDiagnostic(KvDiagnostic::DebugOutput, "CreateEvent failed");
        return 0;
    }
    if (WriteFile(file, data, static_cast<DWORD>(len), &count, request.record()))
        return static_cast<int>(count);
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        CancelIo(file);
        return failWrite(error);
    }
    request.markPending();
    // The cancel wake-up is left out, so interruptReceive() does not disturb a write.
    const HANDLE wakeups[] = {closeWakeup.handle()};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Clock::now() > deadline)
            break;
        switch (request.wait(wakeups, 1, writeWaitMs(deadline))) {
        case KvOverlappedRequest_win::WaitEnd::Completed:
            if (GetOverlappedResult(file, request.record(), &count, FALSE))
                return static_cast<int>(count);
            // The serial driver's own write time-out: the bytes it sent.
            if (GetLastError() == ERROR_TIMEOUT)
                return static_cast<int>(count);
            return failWrite(GetLastError());
        case KvOverlappedRequest_win::WaitEnd::TimedOut:
            // The clock at the top of the loop decides whether time is up, so a wait that ended
            // early is simply repeated.
            continue;
        case KvOverlappedRequest_win::WaitEnd::Woken:
            request.cancelAndSettle();
            // The write may have finished just before the cancel took hold. Only the full length
            // counts as success here; a partial count is dropped and the close reported as -1.
            if (GetOverlappedResult(file, request.record(), &count, FALSE) && count == static_cast<DWORD>(len))
                return static_cast<int>(count);
            kvDiagnostic(KvDiagnostic::DebugOutput, "Write exit on closed\r\n");
            return -1;
        case KvOverlappedRequest_win::WaitEnd::Failed: {
            // Saved first, because the calls made while cancelling may replace the thread's last
            // error.
            const DWORD waitError = GetLastError();
            request.cancelAndSettle();
            return failWrite(waitError);
        }
        }
    }
    request.cancelAndSettle();
    // A write that completed just as the time ran out is no time-out.
    if (GetOverlappedResult(file, request.record(), &count, FALSE))
        return static_cast<int>(count);
    kvDiagnostic(KvDiagnostic::DebugOutput, "Write canceled on timeout %d. Writted bytes %d.\r\n", static_cast<int>(timeoutMs),
                  static_cast<int>(count));
    // A time-out gives the bytes sent so far, not -1: 300 of 1000 returns 300, and the caller can
    // tell from the shorter count.
    return static_cast<int>(count);
}
