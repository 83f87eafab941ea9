/*
 * Drives a pseudo-terminal helper through UDP datagrams on loopback. The constructor reads the
 * port name and the helper's address from the environment and binds a socket; unless that
 * succeeds, later requests fail at once without sending. The line operations all go through
 * exchange, which sends an operation letter, a sequence byte and the arguments, then blocks for a
 * reply that echoes the first two bytes. Socket and sequence counter are shared without a lock, so
 * calls must not overlap.
 */
#include "win/KvWindows_win.h"

#include "PtyPeerClient_win.h"

#include <cstdlib>
#include <cstring>

namespace {

// Low byte first: 4096 (0x1000) goes out as 00 10 00 00. fillLine decodes its reply in the same
// order.
void appendU32(PtyPeerClient::Bytes* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

PtyPeerClient::PtyPeerClient() : control(INVALID_SOCKET)
{
    const char* com = std::getenv("CORVANE_TEST_COM");
    const char* peer = std::getenv("CORVANE_PTY_PEER");
    // Only the number after the last colon is used; requests go to loopback whatever host stands
    // before it.
    const char* colon = peer != nullptr ? std::strrchr(peer, ':') : nullptr;
    if (com == nullptr || colon == nullptr) {
        problem = "no COM line: run through tests/win/run-wine-test.sh (CORVANE_TEST_COM, CORVANE_PTY_PEER)";
        return;
    }
    port = com;
    helperPort = static_cast<uint16_t>(std::atoi(colon + 1));
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in local is left at zero, so the system picks a free one.
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        problem = "no control socket";
        return;
    }
    control = s;
    ready = true;
}

PtyPeerClient::~PtyPeerClient()
{
    if (control != INVALID_SOCKET)
        closesocket(static_cast<SOCKET>(control));
    WSACleanup();
}

bool PtyPeerClient::exchange(char op, const Bytes& arguments, Bytes* result, std::chrono::milliseconds limit)
{
    if (!ready)
        return false;
    // Wraps from 255 to 0, so a number comes round again after 256 requests.
    const uint8_t seq = ++sequence;
    Bytes request{static_cast<uint8_t>(op), seq};
    request.insert(request.end(), arguments.begin(), arguments.end());
    sockaddr_in helper{};
    helper.sin_family = AF_INET;
    helper.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    helper.sin_port = htons(helperPort);
    const SOCKET s = static_cast<SOCKET>(control);
    if (::sendto(s, reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0,
                 reinterpret_cast<const sockaddr*>(&helper), sizeof helper)
        != static_cast<int>(request.size()))
        return false;
    // The helper answers within the limit it was given; a generous margin
    // covers a loaded machine.
    const DWORD waitMs = static_cast<DWORD>(limit.count()) + 5000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
    std::vector<char> reply(65536);
    for (;;) {
        const int n = ::recv(s, reply.data(), static_cast<int>(reply.size()), 0);
        // Catches both a receive timeout, where recv returns -1, and a reply too short to hold the
        // two echoed bytes.
        if (n < 2)
            return false;
        // A late answer to an earlier request is skipped.
        if (static_cast<uint8_t>(reply[0]) != static_cast<uint8_t>(op) || static_cast<uint8_t>(reply[1]) != seq)
            continue;
        if (result != nullptr)
            result->assign(reply.begin() + 2, reply.begin() + n);
        return true;
    }
}

bool PtyPeerClient::write(const Bytes& bytes)
{
    Bytes result;
    // Success needs a payload of exactly one byte with the value 1.
    return exchange('W', bytes, &result, std::chrono::milliseconds(5000)) && result.size() == 1 && result[0] == 1;
}

PtyPeerClient::Bytes PtyPeerClient::read(std::size_t count, std::chrono::milliseconds limit)
{
    Bytes arguments;
    appendU32(&arguments, static_cast<uint32_t>(count));
    appendU32(&arguments, static_cast<uint32_t>(limit.count()));
    Bytes result;
    // On failure result stays empty, which a caller can't tell from a line that delivered nothing.
    exchange('R', arguments, &result, limit);
    return result;
}

void PtyPeerClient::drain()
{
    exchange('D', {}, nullptr, std::chrono::milliseconds(1000));
}

uint32_t PtyPeerClient::fillLine()
{
    Bytes result;
    // A failed exchange and a payload of the wrong size both give 0.
    if (!exchange('F', {}, &result, std::chrono::milliseconds(5000)) || result.size() != 4)
        return 0;
    return static_cast<uint32_t>(result[0]) | (static_cast<uint32_t>(result[1]) << 8)
        | (static_cast<uint32_t>(result[2]) << 16) | (static_cast<uint32_t>(result[3]) << 24);
}

std::string PtyPeerClient::settings()
{
    Bytes result;
    if (!exchange('S', {}, &result, std::chrono::milliseconds(1000)))
        return std::string();
    return std::string(result.begin(), result.end());
}
