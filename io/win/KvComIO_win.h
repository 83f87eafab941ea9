#pragma once
// Serial port on a Win32 communications device. A port name such as COM3 is
// opened in the device namespace (\\.\COM3); a name that already starts with
// \\.\ is used as it stands. A receive takes at once what the driver has
// queued; while nothing is queued it waits for a communications event (a
// received character), for at most 100 ms at a time, instead of asking the
// driver over and over.

#include "AsyncFileIOBase_win.h"
#include "KvComIO.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class KvComIO_win : public AsyncFileIOBase_win, public KvComIO {
public:
    static constexpr std::size_t kPathBufferSize = 200;
    static constexpr uint32_t kQueueSize = 4096;
    static constexpr uint32_t kWriteTotalConstantMs = 2000;
    static constexpr uint32_t kAllEvents = 0x1FF;
    // The longest wait for a communications event before the input queue
    // is looked at again.
    static constexpr unsigned long kEventWaitLimitMs = 100;

    KvComIO_win() = default;

    bool openComImpl(const char* name, int baudRate, int dataBits, int parity, int stopBits,
                     int flowControl) override;
    bool setBaudRate(int baudRate) override;

    // The device path for a port name, in a buffer of kPathBufferSize bytes;
    // false (path emptied) when the name is missing or the path would not fit.
    static bool devicePathFor(const char* name, char* path);

    // The driver's write time-out per byte for a rate given at open: about
    // the time of one character, plus one millisecond. Positive rates only.
    static uint32_t writeMultiplierMs(int baudRate);

protected:
    // What the driver has queued, at once; while nothing is, a wait for a
    // communications event until deadline.
    int receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait) override;

private:
    bool configure(void* file, int baudRate, int dataBits, int parity, int stopBits, int flowControl);

    // Blocks until the driver reports an event (normally a received
    // character), a cancel, a close, kEventWaitLimitMs or the deadline.
    // True: look at the queue again; false: nothing more before the
    // deadline, or the wait was interrupted or the channel is closing.
    bool waitForInput(void* file, Clock::time_point deadline);
    // For a driver that cannot wait for events: a pause of a millisecond,
    // ended early by a cancel or a close. The same results.
    bool pauseForInput(Clock::time_point deadline);
    void noteEventWaitFailure(unsigned long error);

    // Some drivers cannot wait for events on an overlapped handle; the
    // receive then pauses between looks instead.
    std::atomic<bool> eventWaitUnsupported{false};
};
