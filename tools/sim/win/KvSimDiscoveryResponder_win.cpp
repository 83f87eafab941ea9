/*
 * Answers discovery queries over UDP on a background thread. open binds the socket and start
 * launches the thread, so open has to succeed first. The thread sleeps in serve until the socket
 * has input or the stop wake-up fires; handleReadable then drains the socket and sends what
 * repliesTo yields back to each sender. The destructor ends the thread before closing the handles
 * it uses.
 */
#include "KvSimWin_win.h"

#include "KvSimDiscoveryResponder.h"
#include "KvSystemSockets.h"

#include <thread>

struct KvSimDiscoveryResponder::Platform {
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT readable = WSA_INVALID_EVENT;
    KvWakeup stop;
    std::thread server;
};

KvSimDiscoveryResponder::KvSimDiscoveryResponder() : platform(new Platform) {}

KvSimDiscoveryResponder::~KvSimDiscoveryResponder()
{
    // A thread that start never launched is not joinable, and joining it would throw.
    if (platform->server.joinable()) {
        platform->stop.wake();
        platform->server.join();
    }
    if (platform->socket != INVALID_SOCKET)
        closesocket(platform->socket);
    if (platform->readable != WSA_INVALID_EVENT)
        WSACloseEvent(platform->readable);
}

bool KvSimDiscoveryResponder::start()
{
    // The destructor's join returns only once serve has been woken, so no thread starts without a
    // valid stop wake-up.
    if (platform->socket == INVALID_SOCKET || !platform->stop.isValid())
        return false;
    platform->server = std::thread(&KvSimDiscoveryResponder::serve, this);
    return true;
}

bool KvSimDiscoveryResponder::open(const std::string& bindAddress, uint16_t port)
{
    if (!kvStartSystemSockets())
        return false;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const WSAEVENT readable = WSACreateEvent();
    const BOOL on = TRUE;
    // SO_REUSEADDR has to be set before bind to affect it.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The first failing step ends the test, and inet_pton accepts only a numeric address, so
    // "localhost" fails here. The members are assigned only after success, which leaves a failed
    // open's responder refused by start.
    if (s == INVALID_SOCKET || readable == WSA_INVALID_EVENT
        || inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1
        || bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || WSAEventSelect(s, readable, FD_READ) != 0) {
        if (s != INVALID_SOCKET)
            closesocket(s);
        if (readable != WSA_INVALID_EVENT)
            WSACloseEvent(readable);
        return false;
    }
    platform->socket = s;
    platform->readable = readable;
    return true;
}

void KvSimDiscoveryResponder::handleReadable()
{
    for (;;) {
        uint8_t datagram[512];
        sockaddr_in sender{};
        int senderLength = sizeof sender;
        const int n = recvfrom(platform->socket, reinterpret_cast<char*>(datagram), sizeof datagram, 0,
                               reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0) {
            const int error = WSAGetLastError();
            if (error == WSAECONNRESET || error == WSAEMSGSIZE)
                continue;  // an earlier reply's port unreachable; a datagram too long to be a query
            return;        // WSAEWOULDBLOCK: nothing more pending
        }
        // answered counts replies, not queries: three replies sent whole to one query add 3.
        for (const Reply& reply : repliesTo(datagram, static_cast<std::size_t>(n)))
            if (sendto(platform->socket, reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()),
                       0, reinterpret_cast<const sockaddr*>(&sender), senderLength)
                == static_cast<int>(reply.size()))
                ++answered;
    }
}

void KvSimDiscoveryResponder::serve()
{
    for (;;) {
        // With no deadline, only a stop or a failed wait ends the thread.
        if (kvSimWaitForSocket(platform->readable, platform->stop, KvWakeup::Clock::time_point::max())
            != KvSimSocketWait::Readable)
            return;
        handleReadable();
    }
}
