#include "KvComSettings_win.h"

#include "KvComIO_win.h"

#include <cstring>

namespace {

BYTE byteSizeFor(int dataBits)
{
    return dataBits >= 4 && dataBits <= 8 ? static_cast<BYTE>(dataBits) : 8;
}

BYTE parityFor(int parity)
{
    return parity >= NOPARITY && parity <= SPACEPARITY ? static_cast<BYTE>(parity) : NOPARITY;
}

BYTE stopBitsFor(int stopBits)
{
    return stopBits >= ONESTOPBIT && stopBits <= TWOSTOPBITS ? static_cast<BYTE>(stopBits) : ONESTOPBIT;
}

} // namespace

// Binary, parity checked, stopping on line errors; no handshake, no
// replaced or stripped characters unless flowControl asks for one.
DCB kvComControlBlock(int baudRate, int dataBits, int parity, int stopBits, int flowControl)
{
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fAbortOnError = TRUE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.ByteSize = byteSizeFor(dataBits);
    dcb.Parity = parityFor(parity);
    dcb.StopBits = stopBitsFor(stopBits);
    switch (flowControl) {
    case KvComIO::FlowXonXoff:
        dcb.fOutX = TRUE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        break;
    case KvComIO::FlowCts:
        dcb.fOutxCtsFlow = TRUE;
        break;
    case KvComIO::FlowDsr:
        dcb.fOutxDsrFlow = TRUE;
        break;
    default:
        break;
    }
    return dcb;
}

// Reads return at once with what the driver holds; a write may take one
// character time per byte plus two seconds.
COMMTIMEOUTS kvComTimeouts(int baudRate)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = KvComIO_win::writeMultiplierMs(baudRate);
    timeouts.WriteTotalTimeoutConstant = KvComIO_win::kWriteTotalConstantMs;
    return timeouts;
}
