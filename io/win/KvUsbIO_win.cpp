#include "KvUsbIO_win.h"

bool KvUsbIO_win::openImpl(const char* path)
{
    if (!openDevice(path))
        return false;
    // A late reply from an earlier session must not answer a new request;
    // the serial open purges its queues for the same reason.
    discardInputUntilQuiet(kLeftoverQuietMs, kLeftoverLimitMs);
    setReceiveBlockSize(kUsbReadBlockSize);
    return isOpen();
}
