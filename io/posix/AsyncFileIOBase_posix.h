#pragma once
// Device-file engine under the serial and USB printer channels: one
// non-blocking descriptor, receives and writes that wait in poll() beside
// wake-up pipes, so a cancel, a close or a deadline ends them at once and an
// idle channel costs no processor time.
//
// A descriptor is never closed while a read or write is using it: every use
// holds a lease, and closeImpl() waits until the last lease is returned.
// Otherwise a concurrent write could reach a freshly reused descriptor
// number that belongs to something else.

#include "KvIO.h"
#include "KvUseGate.h"
#include "KvWakeup_posix.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class AsyncFileIOBase_posix : public virtual KvIO {
public:
    AsyncFileIOBase_posix() = default;
    ~AsyncFileIOBase_posix() override;

    bool isOpen() override;
    void closeImpl() override;
    void sleepMs(int ms) override;
    int writeImpl(const uint8_t* data, int len, uint32_t timeoutMs) override;
    void interruptReceive() override;

protected:
    // Keeps the descriptor open while a read, a write or a line setting
    // uses it. fd() is -1 when the channel is closed or closing.
    class DescriptorLease : public KvUseGate<int>::Use {
    public:
        explicit DescriptorLease(AsyncFileIOBase_posix& channel) : Use(channel.gate) {}
        int fd() const { return handle(); }
    };

    // Opens an existing character device for exclusive, non-blocking use and
    // makes it the channel's descriptor. An open channel is closed first.
    // A failure is recorded for lastOpenError(); a path that is no character
    // device (a file, a folder) as notADeviceError.
    bool openDevice(const char* path, int notADeviceError = ENODEV);
    // Why a wake-up could not be made (errno), 0 when both were.
    int wakeupCreationError() const;
    bool failOpen(int systemError, const char* path);

    // Reads and drops what the device still holds from an earlier session
    // until it has been quiet for quietMs, or for limitMs at most. For use
    // while the channel opens.
    void discardInputUntilQuiet(int quietMs, int limitMs);

    // The driver's own bound for a write of len bytes, applied together
    // with the caller's time-out. Unbounded unless a channel says otherwise.
    virtual uint32_t deviceWriteLimitMs(int len) const;

    // What one read gives, waiting for it until deadline; ends on a cancel
    // or a close as well.
    int receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait) override;

private:
    bool isClosing() { return gate.isClosing(); }
    // Marks the channel closing, wakes every waiting read and write, waits
    // for their leases and hands back the descriptor to close (-1 if none).
    int retireDescriptor();
    void closeDescriptor(int fd);

    int readAvailable(int fd, uint8_t* buffer, int len, Clock::time_point deadline, bool wait);
    int writeWithin(int fd, const uint8_t* data, int len, uint32_t limitMs);

    KvUseGate<int> gate{-1};

    // One pipe for each reason to end a wait, so that neither is used up by
    // a wait meant for the other.
    KvWakeup_posix cancelWakeup;  // interruptReceive()
    KvWakeup_posix closeWakeup;   // a close, until the descriptor is shut
};
