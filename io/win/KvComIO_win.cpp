#include "KvWindows_win.h"

#include "KvComIO_win.h"

#include "KvComSettings_win.h"
#include "KvDevicePath.h"
#include "KvDiagnostics.h"
#include "KvOverlappedRequest_win.h"

#include <cstring>

bool KvComIO_win::devicePathFor(const char* name, char* path)
{
    std::memset(path, 0, kPathBufferSize);
    if (name == nullptr || name[0] == '\0')
        return false;
    const std::string device = kvSerialDevicePath(name);
    if (device.size() >= kPathBufferSize)
        return false;
    std::memcpy(path, device.data(), device.size());
    return true;
}

uint32_t KvComIO_win::writeMultiplierMs(int baudRate)
{
    return static_cast<uint32_t>(1000 / (baudRate / 10 + 1) + 1);
}

bool KvComIO_win::openComImpl(const char* name, int baudRate, int dataBits, int parity, int stopBits,
                              int flowControl)
{
    // The rate is checked before anything divides by it; a failed open
    // leaves the channel closed, whatever it was before.
    char path[kPathBufferSize];
    if (baudRate <= 0 || !devicePathFor(name, path)) {
        close();
        return false;
    }
    if (!openDevice(path))
        return false;
    bool configured = false;
    {
        HandleLease lease(*this);
        configured = lease.file() != nullptr
            && configure(lease.file(), baudRate, dataBits, parity, stopBits, flowControl);
    }
    if (!configured) {
        const DWORD refusal = GetLastError();
        close();
        noteOpenError(refusal != ERROR_SUCCESS ? static_cast<int>(refusal) : ERROR_INVALID_PARAMETER, path);
        return false;
    }
    eventWaitUnsupported.store(false);
    setReceiveBlockSize(kMaxReceiveBlock);
    return isOpen();
}

bool KvComIO_win::configure(void* file, int baudRate, int dataBits, int parity, int stopBits,
                            int flowControl)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(file, &errors, &status))
        return false;
    if (!SetupComm(file, kQueueSize, kQueueSize))
        return false;
    COMMTIMEOUTS timeouts = kvComTimeouts(baudRate);
    if (!SetCommTimeouts(file, &timeouts))
        return false;
    DCB dcb = kvComControlBlock(baudRate, dataBits, parity, stopBits, flowControl);
    if (!SetCommState(file, &dcb))
        return false;
    // Whatever waited in either queue belongs to an earlier user of the port.
    if (!PurgeComm(file, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return false;
    return SetCommMask(file, kAllEvents) != FALSE;
}

bool KvComIO_win::setBaudRate(int baudRate)
{
    if (baudRate <= 0)
        return false;
    HandleLease lease(*this);
    if (lease.file() == nullptr)
        return false;
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(lease.file(), &dcb))
        return false;
    // Only the rate changes: the write time-outs keep the values from the
    // rate given at open, and nothing is purged.
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    return SetCommState(lease.file(), &dcb) != FALSE;
}

int KvComIO_win::receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait)
{
    if (len <= 0)
        return 0;
    HandleLease lease(*this);
    if (lease.file() == nullptr) {
        kvDiagnostic(KvDiagnostic::DebugOutput, "Read exit on closed\r\n");
        return lease.closing() ? kNoInput : -1;
    }
    for (;;) {
        // Also clears a line error, which stops the driver until cleared.
        DWORD errors = 0;
        COMSTAT status{};
        int wanted = len;
        if (ClearCommError(lease.file(), &errors, &status) && status.cbInQue < static_cast<DWORD>(wanted))
            wanted = static_cast<int>(status.cbInQue);
        if (wanted > 0)
            return readRequest(lease.file(), buffer, wanted, deadline);
        if (!wait)
            return kNoInput;
        const bool lookAgain = eventWaitUnsupported.load() ? pauseForInput(deadline)
                                                           : waitForInput(lease.file(), deadline);
        if (!lookAgain)
            return kNoInput;
    }
}

bool KvComIO_win::pauseForInput(Clock::time_point deadline)
{
    return kvWaitLimitUntil(deadline) != 0 && pauseUnlessWoken(1);
}

bool KvComIO_win::waitForInput(void* file, Clock::time_point deadline)
{
    // Declared before the request, which settles itself on every way out
    // of this function: the system may write events until then.
    DWORD events = 0;
    KvOverlappedRequest_win request(file);
    if (!request.isValid())
        return false;
    if (WaitCommEvent(file, &events, request.record()))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        noteEventWaitFailure(error);
        return eventWaitUnsupported.load() && pauseForInput(deadline);
    }
    request.markPending();
    const unsigned long limit = kvWaitLimitUntil(deadline);
    switch (awaitRead(request, limit < kEventWaitLimitMs ? limit : kEventWaitLimitMs)) {
    case RequestEnd::Completed: {
        DWORD unused = 0;
        if (GetOverlappedResult(file, request.record(), &unused, FALSE))
            return true;
        noteEventWaitFailure(GetLastError());
        return false;
    }
    case RequestEnd::Closed:
        kvDiagnostic(KvDiagnostic::DebugOutput, "Read exit on closed\r\n");
        return false;
    case RequestEnd::TimedOut:
        // A driver may take the wait and never report a received
        // character; the input queue decides, until the deadline.
        return Clock::now() < deadline;
    case RequestEnd::Cancelled:
    case RequestEnd::Failed:
        break;
    }
    return false;
}

void KvComIO_win::noteEventWaitFailure(unsigned long error)
{
    // Only a driver that cannot wait at all is given up on; anything else
    // (a second waiter on the handle, a line error) may pass.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
        eventWaitUnsupported.store(true);
}
