#include "KvUsbIO_win.h"

KvUsbIO_win::~KvUsbIO_win()
{
    shutdownThreads();
}

bool KvUsbIO_win::openImpl(const char* path)
{
    if (!openDevice(path))
        return false;
    setReadBlockSize(kUsbReadBlockSize);
    startReadThread();
    return isOpen();
}
