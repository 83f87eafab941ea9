#pragma once
// Device-file engine under the serial and USB printer channels: one
// non-blocking descriptor, reads and writes that wait in poll() beside a
// wake-up pipe, so a cancel, a close or a write time-out ends them at once
// and an idle channel costs no processor time.
//
// A descriptor is never closed while a read or write is using it: every use
// holds a lease, and closeImpl() waits until the last lease is returned.
// Otherwise a concurrent write could reach a freshly reused descriptor
// number that belongs to something else.

#include "KvThreadIO.h"
#include "KvUseGate.h"
#include "KvWakeup_posix.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class AsyncFileIOBase_posix : public virtual KvThreadIO {
public:
    AsyncFileIOBase_posix() = default;
    ~AsyncFileIOBase_posix() override;

    bool isOpen() override;
    void closeImpl() override;
    void sleepMs(int ms) override;
    int writeImpl(const uint8_t* data, int len, uint32_t timeoutMs) override;
    // timeoutMs is not used: a read ends on data, on *cancel, on a close or
    // on an error, like the overlapped read it stands in for.
    int readImpl(uint8_t* buffer, int len, uint32_t timeoutMs, const CancelFlag* cancel) override;
    bool startReadThread() override;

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
    // before the read thread starts.
    void discardInputUntilQuiet(int quietMs, int limitMs);

    // The driver's own bound for a write of len bytes, applied together
    // with the caller's time-out. Unbounded unless a channel says otherwise.
    virtual uint32_t deviceWriteLimitMs(int len) const;

    void wakeReadThread() override;

private:
    bool isClosing() { return gate.isClosing(); }
    // Marks the channel closing, wakes every waiting read and write, waits
    // for their leases and hands back the descriptor to close (-1 if none).
    int retireDescriptor();
    void closeDescriptor(int fd);

    int readAvailable(int fd, uint8_t* buffer, int len, const CancelFlag* cancel);
    int writeWithin(int fd, const uint8_t* data, int len, uint32_t limitMs);

    KvUseGate<int> gate{-1};

    // Two pipes, so that waking one side never makes the other spin on a
    // wake-up that is not meant for it.
    KvWakeup_posix readWakeup;   // stop of the read thread, or a close
    KvWakeup_posix writeWakeup;  // a close
};
