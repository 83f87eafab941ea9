#pragma once
// USB printer port on a POSIX device file (normally /dev/usb/lpN), opened
// by its path unchanged, exclusive, read in blocks of 64 bytes.

#include "AsyncFileIOBase_posix.h"
#include "KvUsbIO.h"

class KvUsbIO_posix : public AsyncFileIOBase_posix, public KvUsbIO {
public:
    static constexpr int kUsbReadBlockSize = 64;

    KvUsbIO_posix() = default;

    bool openImpl(const char* path) override;
};
