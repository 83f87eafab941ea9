#include "KvWindows_win.h"

#include "KvSocketIO_win.h"

#include "KvDiagnostics.h"
#include "KvOverlappedRequest_win.h"
#include "KvWakeupErrors.h"

#include <cstdio>
#include <cstring>

static_assert(sizeof(SOCKET) == sizeof(uintptr_t), "a socket handle fits the kept value");
static_assert(KvSocketIO_win::kInvalidSocket == INVALID_SOCKET, "the same closed value");

KvSocketIO_win::KvSocketIO_win()
{
    WSADATA data;
    winsockStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!winsockStarted)
        kvDiagnostic(KvDiagnostic::Error, "Unable to load Winsock\n");
}

KvSocketIO_win::~KvSocketIO_win()
{
    // No socket outlives the object.
    releaseSocket();
    // Only a start-up that succeeded is undone: an unmatched clean-up would
    // end the Winsock use of another channel of this process.
    if (winsockStarted)
        WSACleanup();
}

bool KvSocketIO_win::isOpen()
{
    // A channel being closed is closed already to its callers: a receive
    // that found it closing must not be called again at once.
    return gate.handle() != kInvalidSocket && !gate.isClosing();
}

void KvSocketIO_win::closeImpl()
{
    releaseSocket();
}

void KvSocketIO_win::sleepMs(int ms)
{
    if (ms > 0)
        Sleep(static_cast<DWORD>(ms));
}

int KvSocketIO_win::wakeupCreationError() const
{
    return kvFirstCreationError<KvWakeup_win>({&cancelWakeup, &closeWakeup, &boundWakeup});
}

void KvSocketIO_win::interruptReceive()
{
    cancelWakeup.wake();
}

void KvSocketIO_win::adoptSocket(uintptr_t socket)
{
    cancelWakeup.drain();
    closeWakeup.drain();
    boundWakeup.drain();
    // A new socket starts without time-outs.
    receiveTimeoutMs.store(0);
    sendTimeoutMs.store(0);
    gate.adopt(socket);
}

int KvSocketIO_win::newDatagramSocket()
{
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET)
        return WSAGetLastError();
    adoptSocket(static_cast<uintptr_t>(s));
    return 0;
}

int KvSocketIO_win::lastSocketError() const
{
    return WSAGetLastError();
}

void KvSocketIO_win::releaseSocket()
{
    const uintptr_t socket = gate.retire([this] { closeWakeup.wake(); });
    if (socket == kInvalidSocket)
        return;
    closesocket(static_cast<SOCKET>(socket));
    closeWakeup.drain();
}

unsigned long KvSocketIO_win::waitLimit(uint32_t ms)
{
    // 0 means no limit, as for a blocking call.
    return ms == 0 ? INFINITE : ms;
}

int KvSocketIO_win::finishRequest(KvOverlappedRequest_win& request, uintptr_t socket, bool receiving,
                                  unsigned long limitMs, uint32_t* count, uint32_t* flags)
{
    const HANDLE wakeups[] = {closeWakeup.handle(), cancelWakeup.handle()};
    const DWORD wakeupCount = receiving ? 2 : 1;
    const KvOverlappedRequest_win::WaitEnd end = request.wait(wakeups, wakeupCount, limitMs);
    if (end != KvOverlappedRequest_win::WaitEnd::Completed)
        request.cancelAndSettle();
    if (end == KvOverlappedRequest_win::WaitEnd::Woken && receiving && !gate.isClosing())
        cancelWakeup.drain();
    DWORD transferred = 0;
    DWORD resultFlags = 0;
    const bool succeeded =
        WSAGetOverlappedResult(static_cast<SOCKET>(socket), request.record(), &transferred, FALSE, &resultFlags);
    const int error = succeeded ? 0 : WSAGetLastError();
    *count = transferred;
    *flags = resultFlags;
    // Cut short by the time-out, a stop or a close: nothing came.
    return error == WSA_OPERATION_ABORTED ? WSAETIMEDOUT : error;
}

void KvSocketIO_win::markBound()
{
    boundWakeup.wake();
}

void KvSocketIO_win::waitUntilBound(unsigned long limitMs)
{
    const HANDLE handles[] = {boundWakeup.handle(), cancelWakeup.handle(), closeWakeup.handle()};
    if (WaitForMultipleObjects(3, handles, FALSE, limitMs) == WAIT_OBJECT_0 + 1)
        cancelWakeup.drain();
}

bool KvSocketIO_win::parseIPv4(const char* text, uint32_t* address)
{
    if (text == nullptr)
        return false;
    uint8_t parts[4] = {};
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.')
            return false;
        if (*p < '0' || *p > '9')
            return false;
        // inet_addr would read a leading 0 as octal; refuse the ambiguity.
        if (*p == '0' && p[1] >= '0' && p[1] <= '9')
            return false;
        unsigned value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (digits >= 3 || value > 255)
                return false;
        }
        parts[i] = static_cast<uint8_t>(value);
    }
    if (*p != '\0')
        return false;
    // The bytes in memory are the dotted parts in order: network byte order.
    std::memcpy(address, parts, sizeof parts);
    return true;
}

bool KvSocketIO_win::bindImpl(const char* addr, uint16_t port)
{
    uint32_t ip = htonl(INADDR_ANY);
    if (addr != nullptr && addr[0] != '\0' && !parseIPv4(addr, &ip))
        return false;
    SocketUse use(*this);
    if (!use.isValid())
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = ip;
    if (::bind(static_cast<SOCKET>(use.socket()), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return false;
    markBound();
    return true;
}

bool KvSocketIO_win::setIntOption(int option, int value)
{
    SocketUse use(*this);
    return use.isValid()
        && ::setsockopt(static_cast<SOCKET>(use.socket()), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                        sizeof value)
        == 0;
}

bool KvSocketIO_win::setTimeoutOption(int option, int ms, std::atomic<uint32_t>* current)
{
    // Winsock takes the time-out as a DWORD of milliseconds (0 = no limit).
    const DWORD value = static_cast<DWORD>(ms);
    // Every send and receive sets its time-out; one already in place costs
    // no lock (the kept value is stored only once the socket has it).
    if (current->load() == value)
        return true;
    SocketUse use(*this);
    if (!use.isValid())
        return false;
    // Held across the check and the store so that the kept value is always
    // the socket's, whichever threads set it.
    std::lock_guard<std::mutex> lock(timeoutMutex);
    if (current->load() == value)
        return true;
    if (::setsockopt(static_cast<SOCKET>(use.socket()), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                     sizeof value)
        != 0)
        return false;
    current->store(value);
    return true;
}

bool KvSocketIO_win::setLinger(bool on, uint16_t seconds)
{
    LINGER value{};
    value.l_onoff = on ? 1 : 0;
    value.l_linger = seconds;
    SocketUse use(*this);
    return use.isValid()
        && ::setsockopt(static_cast<SOCKET>(use.socket()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value),
                        sizeof value)
        == 0;
}

bool KvSocketIO_win::setReuseAddress(bool on) { return setIntOption(SO_REUSEADDR, on ? 1 : 0); }
bool KvSocketIO_win::setSendBufferSize(int bytes) { return setIntOption(SO_SNDBUF, bytes); }
bool KvSocketIO_win::setReceiveBufferSize(int bytes) { return setIntOption(SO_RCVBUF, bytes); }
bool KvSocketIO_win::setReceiveTimeout(int ms) { return setTimeoutOption(SO_RCVTIMEO, ms, &receiveTimeoutMs); }
bool KvSocketIO_win::setSendTimeout(int ms) { return setTimeoutOption(SO_SNDTIMEO, ms, &sendTimeoutMs); }
