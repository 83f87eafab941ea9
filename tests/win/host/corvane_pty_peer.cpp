// corvane-pty-peer LINK
//
// The far end of a serial line for the Windows tests that run under wine.
// Creates a pseudo-terminal, points LINK (a wine prefix's dosdevices/comN) at
// its slave, so that the Windows program opens it as a COM port, and plays the
// master side on request: a UDP control socket on 127.0.0.1 takes one command
// per datagram and answers each with one datagram. Prints
// "control 127.0.0.1:PORT" once ready; runs until SIGTERM, SIGINT or the death
// of its parent, then removes LINK.
//
// Request: op, sequence byte, arguments. Reply: op, the same sequence byte,
// result.
//   'W' bytes            write the bytes to the line
//   'R' count limitMs    read until count bytes or the limit (both u32 LE)
//   'D'                  throw away what waits on the line
//   'F'                  fill the line, so that the port's next write must wait
//   'S'                  the line settings the port made, as text
//
// This is a Linux program built with the host compiler beside the cross build.
// <asm/termbits.h> (termios2, any baud rate) and <termios.h> do not mix, so
// this file uses the former only.

#include <asm/termbits.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxDatagram = 65000;

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // The wrapper that started us may be killed by a test time-out.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

void makeRaw(int fd)
{
    termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON
                                          | IXOFF | IXANY);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ioctl(fd, TCSETS2, &tio);
}

class Line {
public:
    bool create()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        const char* name = ptsname(master);
        if (name == nullptr)
            return false;
        slavePath = name;
        // Held open for the helper's whole life, so that the port closing
        // and opening again between tests never hangs the line up.
        slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            return false;
        makeRaw(slave);
        return true;
    }

    const std::string& path() const { return slavePath; }

    bool write(const uint8_t* data, std::size_t len)
    {
        std::size_t done = 0;
        while (done < len) {
            const ssize_t n = ::write(master, data + done, len - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd p {master, POLLOUT, 0};
            poll(&p, 1, 1000);
        }
        return true;
    }

    Bytes read(std::size_t count, int limitMs)
    {
        Bytes got;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
        uint8_t chunk[4096];
        while (got.size() < count && !stopRequested) {
            const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, count - got.size()));
            if (n > 0) {
                got.insert(got.end(), chunk, chunk + n);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p {master, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        }
        return got;
    }

    void drain()
    {
        uint8_t chunk[4096];
        while (::read(master, chunk, sizeof chunk) > 0) {
        }
    }

    // Writes into the slave until the master's side takes no more, so that
    // a write from the port now has to wait. The kernel keeps its room in
    // pieces: a large write can be refused while a small one still fits,
    // and room can appear a moment after a refusal. So the line is filled
    // with ever smaller writes, and counts as full only after three rounds
    // in a row, 20 ms apart, took nothing.
    uint32_t fill()
    {
        const int fd = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return 0;
        const Bytes block(4096, 0x5A);
        uint32_t total = 0;
        for (int refusals = 0, rounds = 0; refusals < 3 && rounds < 200; ++rounds) {
            uint32_t taken = 0;
            for (std::size_t size : {std::size_t(4096), std::size_t(256), std::size_t(1)})
                for (ssize_t n; (n = ::write(fd, block.data(), size)) > 0;)
                    taken += static_cast<uint32_t>(n);
            total += taken;
            refusals = taken == 0 ? refusals + 1 : 0;
            usleep(20000);
        }
        close(fd);
        return total;
    }

    std::string settings()
    {
        termios2 tio {};
        if (ioctl(slave, TCGETS2, &tio) != 0)
            return "error";
        int bits = 8;
        switch (tio.c_cflag & CSIZE) {
        case CS5: bits = 5; break;
        case CS6: bits = 6; break;
        case CS7: bits = 7; break;
        default: bits = 8; break;
        }
        char parity = 'N';
        if (tio.c_cflag & PARENB) {
            if (tio.c_cflag & CMSPAR)
                parity = (tio.c_cflag & PARODD) ? 'M' : 'S';
            else
                parity = (tio.c_cflag & PARODD) ? 'O' : 'E';
        }
        char text[160];
        std::snprintf(text, sizeof text, "speed=%u bits=%d parity=%c stop=%d ixon=%d crtscts=%d",
                      static_cast<unsigned>(tio.c_ospeed), bits, parity, (tio.c_cflag & CSTOPB) ? 2 : 1,
                      (tio.c_iflag & IXON) ? 1 : 0, (tio.c_cflag & CRTSCTS) ? 1 : 0);
        return text;
    }

private:
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

Bytes answer(Line& line, const uint8_t* request, std::size_t len)
{
    Bytes reply(request, request + 2);
    const uint8_t* args = request + 2;
    const std::size_t argLen = len - 2;
    switch (request[0]) {
    case 'W':
        reply.push_back(line.write(args, argLen) ? 1 : 0);
        break;
    case 'R':
        if (argLen >= 8) {
            const Bytes got = line.read(std::min<std::size_t>(readU32(args), kMaxDatagram), static_cast<int>(readU32(args + 4)));
            reply.insert(reply.end(), got.begin(), got.end());
        }
        break;
    case 'D':
        line.drain();
        break;
    case 'F': {
        const uint32_t filled = line.fill();
        for (int i = 0; i < 4; ++i)
            reply.push_back(static_cast<uint8_t>(filled >> (8 * i)));
        break;
    }
    case 'S': {
        const std::string text = line.settings();
        reply.insert(reply.end(), text.begin(), text.end());
        break;
    }
    default:
        break;
    }
    return reply;
}

void serve(Line& line, int control)
{
    std::vector<uint8_t> request(kMaxDatagram);
    while (!stopRequested) {
        pollfd p {control, POLLIN, 0};
        if (poll(&p, 1, 500) <= 0)
            continue;
        sockaddr_in from {};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(control, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 2)
            continue;
        const Bytes reply = answer(line, request.data(), static_cast<std::size_t>(n));
        sendto(control, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLen);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane-pty-peer LINK\n");
        return 2;
    }
    installStopHandlers();
    const std::string link = argv[1];
    Line line;
    if (!line.create()) {
        std::perror("corvane-pty-peer: pseudo-terminal");
        return 1;
    }
    unlink(link.c_str());
    if (symlink(line.path().c_str(), link.c_str()) != 0) {
        std::perror("corvane-pty-peer: link");
        return 1;
    }
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t localLen = sizeof local;
    if (control < 0 || bind(control, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
        || getsockname(control, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) {
        std::perror("corvane-pty-peer: control socket");
        unlink(link.c_str());
        return 1;
    }
    std::printf("control 127.0.0.1:%u\n", static_cast<unsigned>(ntohs(local.sin_port)));
    std::fflush(stdout);
    serve(line, control);
    unlink(link.c_str());
    return 0;
}
