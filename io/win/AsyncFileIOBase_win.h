#pragma once
// Overlapped device-file engine under the serial and USB printer channels.
// Every read and write is one overlapped request with an event of its own;
// the caller blocks in WaitForMultipleObjects on that event beside the
// channel's wake-up events, so a cancel, a close or a write time-out ends the
// wait at once and an idle channel costs no processor time.
//
// A request that is given up is cancelled and waited for before its record,
// event and buffer are released. The handle is closed only after every read
// and write using it has returned (each holds a HandleLease); otherwise a late
// call could reach a handle value the system has already handed out again.

#include "KvThreadIO.h"
#include "KvUseGate.h"
#include "KvWakeup_win.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class KvOverlappedRequest_win;

class AsyncFileIOBase_win : public virtual KvThreadIO {
public:
    AsyncFileIOBase_win();
    ~AsyncFileIOBase_win() override;

    bool isOpen() override;
    void closeImpl() override;
    void sleepMs(int ms) override;
    int writeImpl(const uint8_t* data, int len, uint32_t timeoutMs) override;
    // timeoutMs is not used: a read ends on completion, on *cancel, on a
    // close or on an error.
    int readImpl(uint8_t* buffer, int len, uint32_t timeoutMs, const CancelFlag* cancel) override;
    bool startReadThread() override;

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

    // The overlapped read of len bytes on a leased handle.
    int readRequest(void* file, uint8_t* buffer, int len, const CancelFlag* cancel);

    // Waits until the pending request completes, *cancel is set, the
    // channel closes, or limitMs passes (TimedOut); a request that did not
    // complete is cancelled and settled before this returns.
    static constexpr unsigned long kNoWaitLimit = 0xFFFFFFFFul;  // INFINITE
    RequestEnd awaitRead(KvOverlappedRequest_win& request, const CancelFlag* cancel,
                         unsigned long limitMs = kNoWaitLimit);

    bool isClosing() { return gate.isClosing(); }
    void wakeReadThread() override;

    // The device's handle, INVALID_HANDLE_VALUE while closed.
    void* currentHandle() const { return gate.handle(); }

private:
    // Marks the channel closing, wakes every waiting read and write, waits
    // for their leases and closes the handle.
    void retireHandle();

    int writeRequest(void* file, const uint8_t* data, int len, uint32_t timeoutMs);

    KvUseGate<void*> gate{invalidHandle()};

    // Two events, so that waking one side never makes the other return
    // early on a wake-up that is not meant for it.
    KvWakeup_win readWakeup;   // stop of the read thread, or a close
    KvWakeup_win closeWakeup;  // a close
};
