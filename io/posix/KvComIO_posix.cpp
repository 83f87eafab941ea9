// Line settings go through termios2 (TCGETS2 / TCSETS2 with BOTHER), which
// takes any rate a driver accepts, not only the classic Bnnn constants. Its
// header <asm/termbits.h> defines a struct termios of its own that clashes
// with the C library's, so this file must never include <termios.h>.
#include <asm/termbits.h>

#include "KvComIO_posix.h"

#include "KvDevicePath.h"

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/ioctl.h>

namespace {

// Drivers round a rate to what their clock divides to; a UART still talks
// within a few percent, anything further off is another rate.
constexpr double kRateTolerance = 0.03;

void makeRaw(termios2& tio)
{
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                                          | IXON | IXOFF | IXANY | INPCK | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // HUPCL off: closing the port must not drop the modem lines (a printer
    // or adapter could take that as a reset). CLOCAL: no carrier needed.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CREAD | CLOCAL;
    // One byte satisfies a read, so an empty non-blocking read reports
    // EAGAIN and a read of 0 bytes can only mean a hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
}

// Values outside the table fall back to 8; 4 is a Win32 value no POSIX
// driver can do, so it fails the open like a refused line setting.
bool setDataBits(termios2& tio, int dataBits)
{
    switch (dataBits) {
    case 4:
        return false;
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    return true;
}

void setParity(termios2& tio, int parity)
{
    switch (parity) {
    case KvComIO::ParityOdd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case KvComIO::ParityEven:
        tio.c_cflag |= PARENB;
        break;
    case KvComIO::ParityMark:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case KvComIO::ParitySpace:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        return;
    }
    tio.c_iflag |= INPCK;
}

void setStopBits(termios2& tio, int stopBits)
{
    // POSIX knows one or two stop bits; one and a half (a 5-bit-character
    // setting on Win32 UARTs) becomes two.
    if (stopBits == KvComIO::OneAndHalfStopBits || stopBits == KvComIO::TwoStopBits)
        tio.c_cflag |= CSTOPB;
}

void setFlowControl(termios2& tio, int flowControl)
{
    switch (flowControl) {
    case KvComIO::FlowXonXoff:
        tio.c_iflag |= IXON;
        break;
    case KvComIO::FlowCts:
        // Linux pairs the CTS output handshake with RTS input handshake.
        tio.c_cflag |= CRTSCTS;
        break;
    default:
        // FlowDsr included: Linux terminals have no DSR handshake, so the
        // port opens without flow control rather than not at all.
        break;
    }
}

void setSpeed(termios2& tio, int baudRate)
{
    // Input speed bits 0 mean "same as output".
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER;
    tio.c_ospeed = static_cast<speed_t>(baudRate);
    tio.c_ispeed = static_cast<speed_t>(baudRate);
}

bool speedTookEffect(int fd, int baudRate)
{
    termios2 now {};
    if (::ioctl(fd, TCGETS2, &now) != 0)
        return false;
    const double difference = std::abs(static_cast<double>(now.c_ospeed) - baudRate);
    return difference <= baudRate * kRateTolerance;
}

// Applies tio and confirms the rate; a driver that silently kept another
// rate gets the previous settings back.
bool applySettings(int fd, const termios2& previous, const termios2& tio, int baudRate)
{
    if (::ioctl(fd, TCSETS2, &tio) != 0)
        return false;
    if (speedTookEffect(fd, baudRate))
        return true;
    ::ioctl(fd, TCSETS2, &previous);
    return false;
}

} // namespace

bool KvComIO_posix::openComImpl(const char* name, int baudRate, int dataBits, int parity,
                                int stopBits, int flowControl)
{
    // A failed open leaves the channel closed, whatever it was before.
    if (name == nullptr || name[0] == '\0' || baudRate <= 0) {
        close();
        noteOpenError(name == nullptr || name[0] == '\0' ? ENOENT : EINVAL, name);
        return false;
    }
    const std::string path = kvSerialDevicePath(name);
    // A file or a folder given as the port is no serial port ("not a
    // serial port", as a device that refuses terminal settings says).
    if (!openDevice(path.c_str(), ENOTTY))
        return false;
    openBaudRate.store(baudRate);
    errno = 0;
    if (!configure(baudRate, dataBits, parity, stopBits, flowControl)) {
        // The driver refused a setting (errno), or kept another one.
        const int refusal = errno != 0 ? errno : EINVAL;
        close();
        noteOpenError(refusal, path.c_str());
        return false;
    }
    setReceiveBlockSize(kMaxReceiveBlock);
    return isOpen();
}

bool KvComIO_posix::configure(int baudRate, int dataBits, int parity, int stopBits, int flowControl)
{
    DescriptorLease lease(*this);
    termios2 previous {};
    if (lease.fd() < 0 || ::ioctl(lease.fd(), TCGETS2, &previous) != 0)
        return false;
    termios2 tio = previous;
    makeRaw(tio);
    if (!setDataBits(tio, dataBits))
        return false;
    setParity(tio, parity);
    setStopBits(tio, stopBits);
    setFlowControl(tio, flowControl);
    setSpeed(tio, baudRate);
    if (!applySettings(lease.fd(), previous, tio, baudRate))
        return false;
    // Whatever waited in either queue belongs to an earlier user of the port.
    return ::ioctl(lease.fd(), TCFLSH, TCIOFLUSH) == 0;
}

bool KvComIO_posix::setBaudRate(int baudRate)
{
    if (baudRate <= 0)
        return false;
    DescriptorLease lease(*this);
    termios2 previous {};
    if (lease.fd() < 0 || ::ioctl(lease.fd(), TCGETS2, &previous) != 0)
        return false;
    termios2 tio = previous;
    setSpeed(tio, baudRate);
    return applySettings(lease.fd(), previous, tio, baudRate);
}

uint32_t KvComIO_posix::deviceWriteLimitMs(int len) const
{
    const int64_t perByteMs = 1000 / (openBaudRate.load() / 10 + 1) + 1;
    const int64_t limit = perByteMs * std::max(len, 0) + 2000;
    return static_cast<uint32_t>(std::min<int64_t>(limit, UINT32_MAX));
}
