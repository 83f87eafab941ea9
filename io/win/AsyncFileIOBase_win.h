#pragma once
// Overlapped device-file engine under the serial and USB printer channels.
// Every read and write is one overlapped request with an event of its own,
// issued and waited for on the caller's thread: it blocks in
// WaitForMultipleObjects on that event beside the channel's wake-up events
// (one for a cancel, one for a close), so a cancel, a close or a deadline
// ends the wait at once and an idle channel costs no processor time.
//
// A request that is given up is cancelled and waited for before its record,
// event and buffer are released. The handle is closed only after every read
// and write using it has returned (each holds a HandleLease); otherwise a late
// call could reach a handle value the system has already handed out again.

#include "KvIO.h"
#include "KvUseGate.h"
#include "KvWakeup_win.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class KvOverlappedRequest_win;

class AsyncFileIOBase_win : public virtual KvIO {
public:
    AsyncFileIOBase_win();
    ~AsyncFileIOBase_win() override;

    bool isOpen() override;
    void closeImpl() override;
    void sleepMs(int ms) override;
    int writeImpl(const uint8_t* data, int len, uint32_t timeoutMs) override;
    void interruptReceive() override;

protected:
    // Keeps the handle open while a read, a write or a line setting uses it.
    // file() is null when the channel is closed or closing.
    class HandleLease : public KvUseGate<void*>::Use {
    public:
        explicit HandleLease(AsyncFileIOBase_win& channel) : Use(channel.gate) {}
        void* file() const { return handle() == invalidHandle() ? nullptr : handle(); }
    };

    // INVALID_HANDLE_VALUE, without the system's headers.
    static void* invalidHandle() { return reinterpret_cast<void*>(static_cast<intptr_t>(-1)); }

    // How a wait for a request beside the channel's wake-ups ended.
    enum class RequestEnd { Completed, Cancelled, Closed, TimedOut, Failed };

    // Opens an existing device for exclusive overlapped reading and writing
    // (CreateFileA) and makes it the channel's handle. An open channel is
    // closed first. Plain disk files are refused: printer data must never
    // overwrite a file. A failure is recorded for lastOpenError().
    bool openDevice(const char* path);
    // Why a wake-up could not be made (GetLastError), 0 when both were.
    int wakeupCreationError() const;

    // Reads and drops input until none has come for quietMs, for at most
    // limitMs; for a device without a purge of its own.
    void discardInputUntilQuiet(int quietMs, int limitMs);

    // What one read gives, waiting for it until deadline (not at all when
    // `wait` is false); ends on a cancel or a close as well.
    int receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait) override;

    // The overlapped read of len bytes on a leased handle, waited for until
    // deadline: the bytes it gave, kNoInput when none came in time, the
    // wait was interrupted or the channel is closing, -1 when it failed.
    int readRequest(void* file, uint8_t* buffer, int len, Clock::time_point deadline);

    // Waits until the pending request completes, a cancel or a close wakes
    // the wait (a cancel's wake-up is used up by it), or limitMs passes
    // (TimedOut); a request that did not complete is cancelled and settled
    // before this returns.
    static constexpr unsigned long kNoWaitLimit = 0xFFFFFFFFul;  // INFINITE
    RequestEnd awaitRead(KvOverlappedRequest_win& request, unsigned long limitMs = kNoWaitLimit);
    // Waits ms unless a cancel or a close ends the wait first (a cancel's
    // wake-up is used up by it): true when the time passed.
    bool pauseUnlessWoken(unsigned long ms);

    bool isClosing() { return gate.isClosing(); }

    // The device's handle, INVALID_HANDLE_VALUE while closed.
    void* currentHandle() const { return gate.handle(); }

private:
    // Marks the channel closing, wakes every waiting read and write, waits
    // for their leases and closes the handle.
    void retireHandle();

    int writeRequest(void* file, const uint8_t* data, int len, uint32_t timeoutMs);

    KvUseGate<void*> gate{invalidHandle()};

    // One event for each reason to end a wait, so that neither is used up
    // by a wait meant for the other.
    KvWakeup_win cancelWakeup;  // interruptReceive()
    KvWakeup_win closeWakeup;   // a close, until the handle is shut
};
