/*
 * Carries the simulator's frames over one UDP socket. kvSimOpenUdpTransport builds the transport
 * and hands it out only if open succeeds; from then on the caller waits, receives until nothing is
 * pending, and sends to the peer that receive reported. Addresses and ports are in host byte order
 * everywhere except inside sockaddr_in.
 */
#include "KvSimUdpTransport_win.h"

#include "KvSystemSockets.h"

namespace {

// Converts from host to network order: ip 0x7F000001 becomes the bytes 127, 0, 0, 1.
sockaddr_in socketAddress(uint32_t ip, uint16_t port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    return address;
}

QString winsockError(int code)
{
    // FormatMessageA writes the ANSI code page, which is Qt's local 8-bit one.
    return QString::fromLocal8Bit(kvSystemErrorText(static_cast<unsigned long>(code)).c_str());
}

}  // namespace

std::unique_ptr<KvSimTransport> kvSimOpenUdpTransport(uint32_t ip, uint16_t port, QString* error)
{
    auto transport = std::make_unique<KvSimUdpTransport_win>();
    // On failure the unique_ptr destroys the transport, and its destructor closes whichever
    // handles open had already created, so open itself returns without cleaning up.
    if (!transport->open(ip, port, error))
        return nullptr;
    return transport;
}

KvSimUdpTransport_win::~KvSimUdpTransport_win()
{
    if (socket != INVALID_SOCKET)
        closesocket(socket);
    if (readable != WSA_INVALID_EVENT)
        WSACloseEvent(readable);
}

bool KvSimUdpTransport_win::open(uint32_t ip, uint16_t port, QString* error)
{
    // Winsock has to be started before any other socket call, or socket creation fails.
    if (!kvStartSystemSockets()) {
        *error = "cannot start Winsock";
        return false;
    }
    socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    readable = WSACreateEvent();
    if (socket == INVALID_SOCKET || readable == WSA_INVALID_EVENT) {
        *error = QString("cannot create a UDP socket: %1").arg(winsockError(WSAGetLastError()));
        return false;
    }
    const int bufferBytes = kSimUdpSocketBufferBytes;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes), sizeof bufferBytes);
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bufferBytes), sizeof bufferBytes);
    sockaddr_in address = socketAddress(ip, port);
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = QString("cannot listen on %1: %2").arg(kvSimEndpointText(ip, port), winsockError(WSAGetLastError()));
        return false;
    }
    // Also makes the socket non-blocking.
    if (WSAEventSelect(socket, readable, FD_READ) != 0) {
        *error = QString("cannot wait on the UDP socket: %1").arg(winsockError(WSAGetLastError()));
        return false;
    }
    // Reads back what bind really chose: asked for port 0, the system picks a free port, and
    // address() then reports that one instead of 0.
    int length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    boundIp = ntohl(address.sin_addr.s_addr);
    boundPort = ntohs(address.sin_port);
    return true;
}

QString KvSimUdpTransport_win::address() const
{
    return kvSimEndpointText(boundIp, boundPort);
}

KvSimTransport::Wait KvSimUdpTransport_win::wait(Clock::time_point deadline)
{
    // The stop wake-up is the process-wide one, so a single stop ends the wait of every transport.
    switch (kvSimWaitForSocket(readable, kvSimStopWakeup(), deadline)) {
    case KvSimSocketWait::Readable:
        return Wait::Input;
    case KvSimSocketWait::TimedOut:
        return Wait::TimedOut;
    case KvSimSocketWait::Stopped:
        return Wait::Stop;
    case KvSimSocketWait::Failed:
        break;
    }
    return Wait::Failed;
}

int KvSimUdpTransport_win::receive(uint8_t* buffer, int capacity, KvSimPeer* from)
{
    // Returns the datagram's length, 0 when nothing is pending, or -1 on an error that is not
    // skipped. Skipped datagrams loop back to recvfrom, so 0 always means the socket was found
    // empty; stopping earlier could leave datagrams queued with the event already reset.
    for (;;) {
        sockaddr_in sender = {};
        int length = sizeof sender;
        const int n = recvfrom(socket, reinterpret_cast<char*>(buffer), capacity, 0,
                               reinterpret_cast<sockaddr*>(&sender), &length);
        if (n > 0) {
            // from is written only along with a positive length; after 0 or -1 it keeps its old
            // contents.
            from->ip = ntohl(sender.sin_addr.s_addr);
            from->port = ntohs(sender.sin_port);
            return n;
        }
        if (n == 0)
            continue;  // an empty datagram carries nothing to answer
        switch (WSAGetLastError()) {
        case WSAEWOULDBLOCK:
            return 0;
        case WSAECONNRESET:  // a port unreachable for an earlier reply
        case WSAEMSGSIZE:    // larger than any frame: nothing to answer
            continue;
        default:
            return -1;
        }
    }
}

bool KvSimUdpTransport_win::send(const QByteArray& bytes, const KvSimPeer& to)
{
    const sockaddr_in address = socketAddress(to.ip, to.port);
    // The socket is non-blocking, so a full send buffer makes sendto fail at once; the result is
    // false and nothing is queued for a retry.
    const int n = sendto(socket, bytes.constData(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                         sizeof address);
    return n == bytes.size();
}
