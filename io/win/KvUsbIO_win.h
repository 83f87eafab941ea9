#pragma once
// USB printer port on its Win32 device-interface path, opened unchanged,
// exclusive and overlapped, read in blocks of 64 bytes.

#include "AsyncFileIOBase_win.h"
#include "KvUsbIO.h"

class KvUsbIO_win : public AsyncFileIOBase_win, public KvUsbIO {
public:
    static constexpr int kUsbReadBlockSize = 64;

    KvUsbIO_win() = default;

    bool openImpl(const char* path) override;
};
