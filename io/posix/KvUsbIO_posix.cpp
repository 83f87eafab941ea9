/*
 * Sets the read block size after opening the device and before starting the read thread.
 */
#include "KvUsbIO_posix.h"

KvUsbIO_posix::~KvUsbIO_posix()
{
    shutdownThreads();
}

bool KvUsbIO_posix::openImpl(const char* path)
{
    if (!openDevice(path))
        return false;
    setReadBlockSize(kUsbReadBlockSize);
    startReadThread();
    return isOpen();
}
