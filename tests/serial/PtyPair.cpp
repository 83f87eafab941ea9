// termios2 for reading back rates outside the Bnnn constants; this file
// must not include <termios.h>.
#include <asm/termbits.h>

#include "PtyPair.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// On any failure the master ends as -1, which isValid() reports, and the path stays empty;
// slaveName() needs a path, as its substr(5) throws on an empty one.
PtyPair::PtyPair()
{
    // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_CLOEXEC keeps
    // started programs from holding the master open.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0
        || ::ptsname_r(master, name, sizeof name) != 0) {
        closeMaster();
        return;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    path = name;
    makeSlaveRaw();
}

PtyPair::~PtyPair()
{
    closeMaster();
}

void PtyPair::makeSlaveRaw()
{
    // What a printer simulator does: the USB channel configures nothing, so
    // the line must already pass bytes through unchanged.
    termios2 tio {};
    if (::ioctl(master, TCGETS2, &tio) != 0)
        return;
    // Left on, these would alter the data: ICRNL turns CR into NL, ISTRIP drops the eighth bit,
    // and IXON swallows 0x11 and 0x13.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ECHO would send the master's own bytes back to it, and ICANON would hold input until a line
    // ends.
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // A blocking read on the slave returns as soon as one byte is there, with no timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::ioctl(master, TCSETS2, &tio);
}

void PtyPair::closeMaster()
{
    if (master >= 0)
        ::close(master);
    // Makes a second call, or the destructor after an explicit close, do nothing.
    master = -1;
}

// The master does not block, so a full buffer means a partial write or EAGAIN, and the loop polls
// for room and goes on from done. There is no overall time limit: more bytes than the buffers hold
// need a reader on the slave. Other errors end it with the rest unsent.
void PtyPair::write(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd out{master, POLLOUT, 0};
        ::poll(&out, 1, 1000);
    }
}

// May return fewer than count bytes, when time runs out or the read fails, as it does on Linux
// with EIO once the slave side is closed.
Bytes PtyPair::read(std::size_t count, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + limit;
    Bytes got;
    uint8_t chunk[4096];
    while (got.size() < count) {
        // Worked out anew each round, so bytes that trickle in cannot stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd in{master, POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(left)) <= 0)
            continue;
        // Capped at what is still missing, so surplus bytes stay queued for the next read.
        const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, count - got.size()));
        if (n > 0)
            got.insert(got.end(), chunk, chunk + n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return got;
}

// Relies on the master being non-blocking: EAGAIN on an empty buffer is what normally ends the
// loop.
Bytes PtyPair::drain()
{
    Bytes got;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0)
            return got;
        got.insert(got.end(), chunk, chunk + n);
    }
}

TerminalSettings PtyPair::settings() const
{
    // Terminal ioctls on the master act on the slave's settings.
    termios2 tio {};
    TerminalSettings s;
    // A failed query returns the defaults, recognisable by 0 data bits, since a successful one
    // gives 5 to 8.
    if (::ioctl(master, TCGETS2, &tio) != 0)
        return s;
    s.speed = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
    }
    s.parityOn = (tio.c_cflag & PARENB) != 0;
    s.parityOdd = (tio.c_cflag & PARODD) != 0;
    s.parityStick = (tio.c_cflag & CMSPAR) != 0;
    s.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    s.xonXoff = (tio.c_iflag & IXON) != 0;
    s.rtsCts = (tio.c_cflag & CRTSCTS) != 0;
    s.raw = !(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(tio.c_oflag & OPOST)
        && !(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP));
    s.keepsLines = (tio.c_cflag & CLOCAL) && !(tio.c_cflag & HUPCL);
    return s;
}

bool PtyPair::slaveIsExclusive() const
{
    // Root may open an exclusive terminal, which is how this looks inside.
    const int probe = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Without privileges, an exclusive terminal refuses the open with EBUSY; where the open
    // succeeds, the flag itself is asked for below.
    if (probe < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool known = ::ioctl(probe, TIOCGEXCL, &exclusive) == 0;
    ::close(probe);
    return known && exclusive != 0;
}

// Asks a fresh pair for 7 bits with parity and reads back what stuck, so no other pair is changed.
// False also when the slave cannot be opened.
bool PtyPair::keepsCharacterFormat()
{
    PtyPair probe;
    const int slave = ::open(probe.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return false;
    termios2 tio {};
    ::ioctl(slave, TCGETS2, &tio);
    // CSIZE is a two-bit field and must be cleared first: CS7 (0x20) put on top of CS8 (0x30)
    // would still be CS8.
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
    ::ioctl(slave, TCSETS2, &tio);
    ::close(slave);
    const TerminalSettings s = probe.settings();
    return s.dataBits == 7 && s.parityOn;
}

void fillSlaveOutput(const std::string& slavePath)
{
    const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // The kernel moves bytes on to the master's buffer in the background,
    // so the output is full only once no room has shown up for a while.
    const Bytes block(4096, 0x55);
    // Each round writes until refused, then waits 200 ms for new room. Nobody may read the master
    // meanwhile, or room keeps appearing and the loop goes on.
    for (;;) {
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        pollfd out{fd, POLLOUT, 0};
        if (::poll(&out, 1, 200) <= 0)
            break;
    }
    ::close(fd);
}


