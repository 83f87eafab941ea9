#include "KvSocketIO_posix.h"

#include "KvWakeupErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

KvSocketIO_posix::~KvSocketIO_posix()
{
    // No descriptor outlives the object.
    releaseSocket();
}

bool KvSocketIO_posix::isOpen()
{
    // A channel being closed is closed already to its callers: a receive
    // that found it closing must not be called again at once.
    return gate.handle() >= 0 && !gate.isClosing();
}

void KvSocketIO_posix::closeImpl()
{
    releaseSocket();
}

void KvSocketIO_posix::sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int KvSocketIO_posix::wakeupCreationError() const
{
    return kvFirstCreationError<KvWakeup_posix>({&cancelWakeup, &closeWakeup});
}

void KvSocketIO_posix::interruptReceive()
{
    cancelWakeup.wake();
}

void KvSocketIO_posix::adoptSocket(int fd)
{
    // Neither a cancel nor the close of the last socket may end the new
    // socket's first wait.
    cancelWakeup.drain();
    closeWakeup.drain();
    // A new socket starts without time-outs.
    receiveTimeoutMs.store(0);
    sendTimeoutMs.store(0);
    gate.adopt(fd);
}

int KvSocketIO_posix::newDatagramSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    adoptSocket(fd);
    return 0;
}

void KvSocketIO_posix::releaseSocket()
{
    const int fd = gate.retire([this] { closeWakeup.wake(); });
    if (fd < 0)
        return;
    ::close(fd);
    closeWakeup.drain();
}

KvWakeup_posix::WaitResult KvSocketIO_posix::waitToReceiveUntil(int fd, KvWakeup_posix::Clock::time_point deadline)
{
    const KvWakeup_posix::WaitResult result = cancelWakeup.waitUntil(fd, POLLIN, deadline, closeWakeup);
    if (result == KvWakeup_posix::Woken)
        cancelWakeup.drain();
    return result;
}

KvWakeup_posix::WaitResult KvSocketIO_posix::waitForSocket(int fd, short events)
{
    // 0 means no limit, as for a blocking call.
    const unsigned int ms = (events & POLLOUT) ? sendTimeoutMs.load() : receiveTimeoutMs.load();
    const auto deadline = ms == 0 ? KvWakeup_posix::Clock::time_point::max()
                                  : KvWakeup_posix::Clock::now() + std::chrono::milliseconds(ms);
    if (events & POLLIN)
        return waitToReceiveUntil(fd, deadline);
    return closeWakeup.waitUntil(fd, events, deadline);
}

bool KvSocketIO_posix::parseIPv4(const char* text, uint32_t* address)
{
    // inet_pton accepts only the four dotted decimal parts; inet_addr would
    // turn garbage into 255.255.255.255, the broadcast address.
    in_addr parsed{};
    if (text == nullptr || ::inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    return true;
}

bool KvSocketIO_posix::bindImpl(const char* addr, uint16_t port)
{
    uint32_t ip = htonl(INADDR_ANY);
    if (addr != nullptr && addr[0] != '\0' && !parseIPv4(addr, &ip))
        return false;
    SocketUse use(*this);
    if (use.fd() < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = ip;
    return ::bind(use.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool KvSocketIO_posix::setIntOption(int option, int value)
{
    SocketUse use(*this);
    return use.fd() >= 0 && ::setsockopt(use.fd(), SOL_SOCKET, option, &value, sizeof value) == 0;
}

bool KvSocketIO_posix::setTimeoutOption(int option, int ms, std::atomic<unsigned int>* current)
{
    // The value is unsigned milliseconds on every platform (0 = no limit).
    const unsigned int value = static_cast<unsigned int>(ms);
    // Every send and receive sets its time-out; one already in place costs
    // no lock (the kept value is stored only once the socket has it).
    if (current->load() == value)
        return true;
    SocketUse use(*this);
    if (use.fd() < 0)
        return false;
    // Held across the check and the store so that the kept value is always
    // the socket's, whichever threads set it.
    std::lock_guard<std::mutex> lock(timeoutMutex);
    if (current->load() == value)
        return true;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(value / 1000u);
    tv.tv_usec = static_cast<suseconds_t>((value % 1000u) * 1000u);
    if (::setsockopt(use.fd(), SOL_SOCKET, option, &tv, sizeof tv) != 0)
        return false;
    current->store(value);
    return true;
}

bool KvSocketIO_posix::setLinger(bool on, uint16_t seconds)
{
    linger value{};
    value.l_onoff = on ? 1 : 0;
    value.l_linger = seconds;
    SocketUse use(*this);
    return use.fd() >= 0 && ::setsockopt(use.fd(), SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool KvSocketIO_posix::setReuseAddress(bool on) { return setIntOption(SO_REUSEADDR, on ? 1 : 0); }
bool KvSocketIO_posix::setSendBufferSize(int bytes) { return setIntOption(SO_SNDBUF, bytes); }
bool KvSocketIO_posix::setReceiveBufferSize(int bytes) { return setIntOption(SO_RCVBUF, bytes); }
bool KvSocketIO_posix::setReceiveTimeout(int ms) { return setTimeoutOption(SO_RCVTIMEO, ms, &receiveTimeoutMs); }
bool KvSocketIO_posix::setSendTimeout(int ms) { return setTimeoutOption(SO_SNDTIMEO, ms, &sendTimeoutMs); }
