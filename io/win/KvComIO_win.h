#pragma once
// Serial port on a Win32 communications device. A port name such as COM3 is
// opened in the device namespace (\\.\COM3); a name that already starts with
// \\.\ is used as it stands. Reads return at once with what the driver has
// queued; while nothing is queued the read waits for a communications event
// (a received character), for at most 100 ms at a time, instead of asking
// the driver over and over.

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
    ~KvComIO_win() override;

    bool openComImpl(const char* name, int baudRate, int dataBits, int parity, int stopBits,
                     int flowControl) override;
    bool setBaudRate(int baudRate) override;
    int readImpl(uint8_t* buffer, int len, uint32_t timeoutMs, const CancelFlag* cancel) override;

    // The device path for a port name, in a buffer of kPathBufferSize bytes;
    // false (path emptied) when the name is missing or the path would not fit.
    static bool devicePathFor(const char* name, char* path);

    // The driver's write time-out per byte for a rate given at open: about
    // the time of one character, plus one millisecond. Positive rates only.
    static uint32_t writeMultiplierMs(int baudRate);

private:
    bool configure(void* file, int baudRate, int dataBits, int parity, int stopBits, int flowControl);

    // Blocks until the driver reports an event (normally a received
    // character), a stop, a close or kEventWaitLimitMs. 1: look again,
    // 0: nothing (stopped, or the driver cannot wait for events), -1: closed.
    int waitForInput(void* file, const CancelFlag* cancel);
    void noteEventWaitFailure(unsigned long error);

    // Some drivers cannot wait for events on an overlapped handle; the read
    // thread then pauses between looks instead.
    std::atomic<bool> eventWaitUnsupported{false};
};
