// termios2 reads and sets any rate, not only the Bnnn constants; its header
// clashes with <termios.h>, which this file must not include.
#include <asm/termbits.h>

#include "KvSimPtyTransport_posix.h"

#include "KvSimLog.h"
#include "KvSimStop_posix.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes read ahead of the wire before Corvane's writes are made to wait,
// as a UART's driver buffer would.
constexpr int kMaxInputAhead = 64 * 1024;
// Paced bytes are handed on in batches of this many, to wake up less often.
constexpr int kPaceBatch = 64;
// A UART still locks onto a rate this close to its own.
constexpr double kRateTolerance = 0.03;

bool ratesMatch(uint32_t a, uint32_t b)
{
    return std::fabs(static_cast<double>(a) - b) <= b * kRateTolerance;
}

// A byte sent at the wrong rate reaches the other side as some broken bit
// pattern; here its top bit is set, so it can never pose as a frame start
// or as an "a" of stop at boot.
void garble(QByteArray& bytes)
{
    for (char& b : bytes)
        b = static_cast<char>(static_cast<uint8_t>(b) | 0x80);
}

QString systemError(const char* what)
{
    return QString("%1: %2").arg(what, std::strerror(errno));
}

}  // namespace

std::unique_ptr<KvSimTransport> kvSimOpenPtyTransport(const KvSimSerialOptions& options, KvSimLog& log,
                                                      QString* error)
{
    auto transport = std::make_unique<KvSimPtyTransport_posix>(log);
    if (!transport->open(options, error))
        return nullptr;
    return transport;
}

void KvSimPtyTransport_posix::WireQueue::append(const QByteArray& more, Clock::time_point now,
                                                Clock::duration byteTime)
{
    lastThrough = std::max(now, lastThrough) + byteTime * more.size();
    bytes += more;
}

int KvSimPtyTransport_posix::WireQueue::throughCount(Clock::time_point now, Clock::duration byteTime) const
{
    if (bytes.isEmpty() || byteTime.count() == 0 || lastThrough <= now)
        return bytes.size();
    const auto stillOnTheLine = (lastThrough - now + byteTime - Clock::duration(1)) / byteTime;
    return std::max(0, bytes.size() - static_cast<int>(std::min<int64_t>(stillOnTheLine, bytes.size())));
}

KvSimPtyTransport_posix::Clock::time_point
KvSimPtyTransport_posix::WireQueue::nextBatchThrough(Clock::duration byteTime, int batch) const
{
    if (bytes.isEmpty())
        return Clock::time_point::max();
    const int last = std::min(bytes.size(), batch) - 1;
    return lastThrough - byteTime * (bytes.size() - 1 - last);
}

KvSimPtyTransport_posix::KvSimPtyTransport_posix(KvSimLog& log_) : log(log_) {}

KvSimPtyTransport_posix::~KvSimPtyTransport_posix()
{
    removeLink();
    if (slaveKeeper >= 0)
        ::close(slaveKeeper);
    if (master >= 0)
        ::close(master);
}

bool KvSimPtyTransport_posix::open(const KvSimSerialOptions& options_, QString* error)
{
    options = options_;
    serialRate = options.baudRate;
    if (!createPty(error) || !configureSlave(error) || !publishLink(error))
        return false;
    log.event("pty", slavePath + " at " + QByteArray::number(serialRate));
    return true;
}

bool KvSimPtyTransport_posix::createPty(QString* error)
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
        || ::ptsname_r(master, name, sizeof name) != 0) {
        *error = systemError("cannot create a pseudo-terminal");
        return false;
    }
    slavePath = name;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Without a slave open the master reads fail; this one keeps the terminal up
    // between Corvane's opens and keeps the settings Corvane left on it.
    slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveKeeper < 0) {
        *error = systemError("cannot open the pseudo-terminal");
        return false;
    }
    return true;
}

bool KvSimPtyTransport_posix::configureSlave(QString* error)
{
    // Raw at the printer's rate, so that a program that configures nothing
    // (the USB channel) finds a clean port at the right speed.
    termios2 tio {};
    if (::ioctl(master, TCGETS2, &tio) != 0) {
        *error = systemError("cannot read the line settings");
        return false;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | CLOCAL | CREAD;
    tio.c_ospeed = tio.c_ispeed = serialRate;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::ioctl(master, TCSETS2, &tio) != 0) {
        *error = systemError("cannot set the line settings");
        return false;
    }
    return true;
}

bool KvSimPtyTransport_posix::publishLink(QString* error)
{
    const QByteArray link = QFile::encodeName(options.linkPath);
    // Only a link is ever replaced (one left by an earlier run); a file or
    // directory at that path is not the simulator's to remove.
    struct stat existing {};
    if (::lstat(link.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        *error = options.linkPath + " exists and is not a symbolic link";
        return false;
    }
    const QByteArray fresh = link + ".corvane-sim-" + QByteArray::number(::getpid());
    ::unlink(fresh.constData());
    if (::symlink(slavePath.constData(), fresh.constData()) != 0
        || ::rename(fresh.constData(), link.constData()) != 0) {
        *error = systemError(("cannot make the link " + link).constData());
        ::unlink(fresh.constData());
        return false;
    }
    linkPublished = true;
    return true;
}

void KvSimPtyTransport_posix::removeLink()
{
    if (!linkPublished)
        return;
    // Another simulator may have taken the path over meanwhile.
    const QByteArray link = QFile::encodeName(options.linkPath);
    char target[256] = {};
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n > 0 && slavePath == QByteArray(target, static_cast<int>(n)))
        ::unlink(link.constData());
    linkPublished = false;
}

QString KvSimPtyTransport_posix::address() const
{
    return options.linkPath;
}

KvSimPtyTransport_posix::Clock::duration KvSimPtyTransport_posix::byteTime() const
{
    if (!options.pace)
        return Clock::duration::zero();
    // Start bit, eight data bits, stop bit.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / serialRate));
}

uint32_t KvSimPtyTransport_posix::programRate() const
{
    // Terminal requests on the master act on the slave: this is the rate
    // Corvane set on its side.
    termios2 tio {};
    if (::ioctl(master, TCGETS2, &tio) != 0)
        return 0;
    return tio.c_ospeed;
}

void KvSimPtyTransport_posix::garbleIfRatesDiffer(QByteArray& bytes, const char* direction)
{
    const uint32_t theirs = programRate();
    if (ratesMatch(theirs, serialRate))
        return;
    garble(bytes);
    log.event("line-garbage", QByteArray(direction) + ' ' + QByteArray::number(bytes.size()) + " bytes at "
                                  + QByteArray::number(theirs) + ", line at " + QByteArray::number(serialRate));
}

KvSimTransport::Wait KvSimPtyTransport_posix::wait(Clock::time_point callerDeadline)
{
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!writeDueOutput(now))
            return Wait::Failed;
        if (input.throughCount(now, byteTime()) > 0)
            return Wait::Input;
        if (now >= callerDeadline)
            return Wait::TimedOut;
        Clock::time_point deadline = std::min(callerDeadline, input.nextBatchThrough(byteTime(), kPaceBatch));
        if (!outputBlocked)
            deadline = std::min(deadline, output.nextBatchThrough(byteTime(), kPaceBatch));
        const short events = static_cast<short>((input.bytes.size() < kMaxInputAhead ? POLLIN : 0)
                                                | (outputBlocked ? POLLOUT : 0));
        switch (kvSimStopWakeup().waitUntil({master, events}, deadline)) {
        case KvWakeup::Ready:
            outputBlocked = false;
            if (!readTerminal(Clock::now()))
                return Wait::Failed;
            break;
        case KvWakeup::TimedOut:
            break;
        case KvWakeup::Woken:
            return Wait::Stop;
        case KvWakeup::Failed:
            return Wait::Failed;
        }
    }
}

bool KvSimPtyTransport_posix::readTerminal(Clock::time_point now)
{
    char chunk[4096];
    while (input.bytes.size() < kMaxInputAhead) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n > 0) {
            QByteArray bytes(chunk, static_cast<int>(n));
            garbleIfRatesDiffer(bytes, "recv");
            input.append(bytes, now, byteTime());
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

int KvSimPtyTransport_posix::receive(uint8_t* buffer, int capacity, KvSimPeer*)
{
    const Clock::time_point now = Clock::now();
    if (!readTerminal(now))
        return -1;
    const int n = std::min(capacity, input.throughCount(now, byteTime()));
    std::memcpy(buffer, input.bytes.constData(), static_cast<size_t>(n));
    input.bytes.remove(0, n);
    return n;
}

bool KvSimPtyTransport_posix::send(const QByteArray& bytes, const KvSimPeer&)
{
    const Clock::time_point now = Clock::now();
    output.append(bytes, now, byteTime());
    return writeDueOutput(now);
}

bool KvSimPtyTransport_posix::writeDueOutput(Clock::time_point now)
{
    int due = outputBlocked ? 0 : output.throughCount(now, byteTime());
    while (due > 0) {
        QByteArray chunk = output.bytes.left(due);
        garbleIfRatesDiffer(chunk, "send");
        const ssize_t n = ::write(master, chunk.constData(), static_cast<size_t>(chunk.size()));
        if (n > 0) {
            output.bytes.remove(0, static_cast<int>(n));
            due -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // Corvane is not reading: the rest waits for room, as on a UART
        // whose receiver holds back the sender (flow control).
        outputBlocked = true;
        return true;
    }
    if (output.bytes.isEmpty())
        applyPendingSwitch();
    return true;
}

void KvSimPtyTransport_posix::switchBaudRate(uint32_t rate)
{
    if (rate == 0)
        return;
    pendingRate = rate;
    if (output.bytes.isEmpty())
        applyPendingSwitch();
}

void KvSimPtyTransport_posix::restartAfterOutput()
{
    switchBaudRate(options.baudRate);
}

void KvSimPtyTransport_posix::powerCycle()
{
    output = WireQueue();
    outputBlocked = false;
    pendingRate = options.baudRate;
    applyPendingSwitch();
}

void KvSimPtyTransport_posix::applyPendingSwitch()
{
    if (pendingRate == 0)
        return;
    serialRate = pendingRate;
    pendingRate = 0;
    log.event("line-rate", QByteArray::number(serialRate));
}
