#pragma once
// Serial port on a POSIX terminal device. A name that starts with "/" is
// the device path; any other name is looked up under /dev (ttyUSB0 opens
// /dev/ttyUSB0). The port is raw, exclusive, and leaves the modem lines as
// the driver set them on open.

#include "AsyncFileIOBase_posix.h"
#include "KvComIO.h"

#include <atomic>
#include <cstdint>

class KvComIO_posix : public AsyncFileIOBase_posix, public KvComIO {
public:
    KvComIO_posix() = default;

    bool openComImpl(const char* name, int baudRate, int dataBits, int parity, int stopBits,
                     int flowControl) override;
    bool setBaudRate(int baudRate) override;

protected:
    // The serial driver's write bound: a per-byte allowance from the rate the
    // port was opened at, plus two seconds.
    uint32_t deviceWriteLimitMs(int len) const override;

private:
    bool configure(int baudRate, int dataBits, int parity, int stopBits, int flowControl);

    // Rate given to the open; a later setBaudRate() leaves the write bound as
    // it was computed from this.
    std::atomic<int> openBaudRate{9600};
};
