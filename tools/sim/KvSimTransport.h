#pragma once
// How the simulated printer is reached. The printer model and the link
// faults are platform-neutral; a transport moves bytes between them and the
// outside (a UDP socket, or on POSIX a pseudo-terminal) and waits for input,
// for the next due time or for a request to stop (SIGINT, SIGTERM).

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

// Who sent a chunk, so that its replies go back there. Unused by stream
// transports.
struct KvSimPeer {
    uint32_t ip = 0;    // host byte order
    uint16_t port = 0;  // host byte order
};

// Room in a UDP transport's socket buffers for a whole window of large
// packets arriving back to back.
constexpr int kSimUdpSocketBufferBytes = 4 << 20;

// "a.b.c.d:port" of an IPv4 address and port in host byte order.
QString kvSimEndpointText(uint32_t ip, uint16_t port);

class KvSimTransport {
public:
    using Clock = std::chrono::steady_clock;
    enum class Wait { Input, TimedOut, Stop, Failed };

    virtual ~KvSimTransport() = default;

    // What to print on standard output once ready, e.g. "127.0.0.1:5100".
    virtual QString address() const = 0;
    // Waits for input, until deadline (Clock::time_point::max(): no limit)
    // or for a stop request.
    virtual Wait wait(Clock::time_point deadline) = 0;
    // One received chunk without waiting: its length, 0 when nothing is
    // pending, negative when the transport failed.
    virtual int receive(uint8_t* buffer, int capacity, KvSimPeer* from) = 0;
    virtual bool send(const QByteArray& bytes, const KvSimPeer& to) = 0;
    // A serial port changes its rate here, once the bytes before it are
    // through; datagram transports ignore it, and the two calls below.
    virtual void switchBaudRate(uint32_t) {}
    // The printer restarts once the bytes before it are through: a serial
    // port is back at its power-on rate then.
    virtual void restartAfterOutput() {}
    // The printer loses power now: a serial port drops what it has not sent
    // yet and is back at its power-on rate at once.
    virtual void powerCycle() {}
};

// The most printers one simulator process plays (--count).
constexpr int kSimMaxPrinters = 64;

// Implemented by the platform's backend (posix/ or win/).
// Makes SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and closing the
// console) end the waits of every printer's transport with Wait::Stop, and
// SIGUSR1 as well, with a restart request behind it for every printer (POSIX
// only). printers: how many the process plays, 1 to kSimMaxPrinters.
void kvSimInstallStopHandlers(int printers = 1);
// Which printer the calling thread serves (0 when never said): its
// transport's waits and kvSimTakeRestartRequest() are that printer's. Each
// printer of a process that plays several runs on a thread of its own and
// says so before it waits, so that each takes a restart request once.
void kvSimServePrinterOnThisThread(int printer);
// True once after SIGUSR1 for the calling thread's printer: it is to
// restart, not the program to end.
bool kvSimTakeRestartRequest();
// A UDP socket bound to ip:port (host byte order; port 0 picks a free one).
std::unique_ptr<KvSimTransport> kvSimOpenUdpTransport(uint32_t ip, uint16_t port, QString* error);
