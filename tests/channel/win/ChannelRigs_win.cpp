// The far ends of the Windows channels: a Winsock UDP socket on loopback, a
// named pipe server for the USB channel (a device file with overlapped,
// partial reads, as a USB printer port is), and the pseudo-terminal helper
// behind the test's COM port.

#include "win/KvWindows_win.h"

#include "ChannelRigs.h"
#include "PtyPeerClient_win.h"

#include <atomic>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

DWORD remainingMs(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// The tests' own sockets need Winsock for the whole run.
struct WinsockForTests {
    WinsockForTests()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockForTests() { WSACleanup(); }
} winsockForTests;

SOCKET boundLoopbackSocket()
{
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s != INVALID_SOCKET && ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

uint16_t portOf(SOCKET s)
{
    sockaddr_in a{};
    int size = sizeof a;
    if (s == INVALID_SOCKET || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return 0;
    return ntohs(a.sin_port);
}

bool sendDatagram(SOCKET s, const Bytes& bytes, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return ::sendto(s, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to)
        == static_cast<int>(bytes.size());
}

Bytes receiveDatagram(SOCKET s, std::chrono::milliseconds limit)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval tv{};
    tv.tv_sec = static_cast<long>(limit.count() / 1000);
    tv.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
    if (::select(0, &readable, nullptr, nullptr, &tv) <= 0)
        return {};
    Bytes buffer(65536);
    const int n = ::recv(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

class UdpPeer : public ChannelPeer {
public:
    UdpPeer() : s(boundLoopbackSocket()) {}
    ~UdpPeer() override
    {
        if (s != INVALID_SOCKET)
            closesocket(s);
    }

    bool isReady() const override { return s != INVALID_SOCKET; }
    uint16_t port() const { return portOf(s); }
    void attach(uint16_t port) { channelPort = port; }

    bool send(const Bytes& bytes) override { return sendDatagram(s, bytes, channelPort); }

    Bytes receive(std::size_t count, std::chrono::milliseconds limit) override
    {
        const Clock::time_point end = Clock::now() + limit;
        Bytes got;
        while (got.size() < count) {
            const Bytes datagram = receiveDatagram(s, std::chrono::milliseconds(remainingMs(end)));
            if (datagram.empty() && remainingMs(end) == 0)
                break;
            got.insert(got.end(), datagram.begin(), datagram.end());
        }
        return got;
    }

    // A datagram, even one too long to take, breaks nothing; and a socket
    // closed under the channel would leave its handle value to whatever
    // the system opens next, which the channel would then use.
    bool breakDevice() override { return false; }

private:
    SOCKET s;
    uint16_t channelPort = 0;
};

// Runs one overlapped read or write on the pipe server within a limit; a
// request still pending then is cancelled and waited for.
DWORD pipeTransfer(HANDLE pipe, bool writing, void* data, DWORD len, DWORD limitMs)
{
    OVERLAPPED request{};
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    const BOOL done = writing ? WriteFile(pipe, data, len, &count, &request)
                              : ReadFile(pipe, data, len, &count, &request);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(request.hEvent, limitMs) != WAIT_OBJECT_0)
            CancelIo(pipe);
        GetOverlappedResult(pipe, &request, &count, TRUE);
    }
    CloseHandle(request.hEvent);
    return count;
}

// The USB channel opens the client end of a byte-mode named pipe; the test
// holds the server end. One instance only, so a second open is refused as
// a printer port held by another program refuses it.
class PipePeer : public ChannelPeer {
public:
    PipePeer()
    {
        static std::atomic<int> counter{0};
        path = "\\\\.\\pipe\\corvane-usb-" + std::to_string(GetCurrentProcessId()) + "-"
            + std::to_string(counter.fetch_add(1));
        server = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        connecting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~PipePeer() override
    {
        if (server != INVALID_HANDLE_VALUE) {
            settleConnect();
            CloseHandle(server);
        }
        CloseHandle(connecting.hEvent);
    }

    bool isReady() const override { return server != INVALID_HANDLE_VALUE; }
    std::string deviceName() const override { return path; }

    // Before each open of the channel: the end of an earlier client is let
    // go, and the pipe waits for the next one.
    void listen()
    {
        settleConnect();
        DisconnectNamedPipe(server);
        ResetEvent(connecting.hEvent);
        connectPending = !ConnectNamedPipe(server, &connecting) && GetLastError() == ERROR_IO_PENDING;
    }

    // After the channel has opened the pipe.
    bool acceptClient()
    {
        if (!connectPending)
            return true;  // connected at once (ERROR_PIPE_CONNECTED)
        const bool connected = WaitForSingleObject(connecting.hEvent, 5000) == WAIT_OBJECT_0;
        settleConnect();
        return connected;
    }

    bool send(const Bytes& bytes) override
    {
        Bytes copy = bytes;
        return pipeTransfer(server, true, copy.data(), static_cast<DWORD>(copy.size()), 5000) == copy.size();
    }

    Bytes receive(std::size_t count, std::chrono::milliseconds limit) override
    {
        const Clock::time_point end = Clock::now() + limit;
        Bytes got;
        Bytes chunk(4096);
        while (got.size() < count) {
            const DWORD want = static_cast<DWORD>(std::min(chunk.size(), count - got.size()));
            const DWORD n = pipeTransfer(server, false, chunk.data(), want, remainingMs(end));
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
            if (n == 0 && remainingMs(end) == 0)
                break;
        }
        return got;
    }

    // The printer goes away: the channel's pending read fails.
    bool breakDevice() override
    {
        settleConnect();
        CloseHandle(server);
        server = INVALID_HANDLE_VALUE;
        return true;
    }

private:
    void settleConnect()
    {
        if (!connectPending)
            return;
        CancelIo(server);
        DWORD unused = 0;
        GetOverlappedResult(server, &connecting, &unused, TRUE);
        connectPending = false;
    }

    std::string path;
    HANDLE server = INVALID_HANDLE_VALUE;
    OVERLAPPED connecting{};
    bool connectPending = false;
};

class ComPeer : public ChannelPeer {
public:
    ComPeer()
    {
        // Whatever an earlier test left on the shared line is no reply.
        if (client.isReady())
            client.drain();
    }

    bool isReady() const override { return client.isReady(); }
    std::string why() const override { return client.why(); }
    std::string deviceName() const override { return client.portName(); }

    bool send(const Bytes& bytes) override { return client.write(bytes); }
    Bytes receive(std::size_t count, std::chrono::milliseconds limit) override { return client.read(count, limit); }
    // wine reports no hang-up of a pseudo-terminal to the port.
    bool breakDevice() override { return false; }

private:
    PtyPeerClient client;
};

} // namespace

std::unique_ptr<ChannelPeer> UdpKind::makePeer() { return std::make_unique<UdpPeer>(); }

bool UdpKind::open(Channel& channel, ChannelPeer& peer)
{
    auto& udp = static_cast<UdpPeer&>(peer);
    if (!channel.open("127.0.0.1", 0, "127.0.0.1", udp.port()))
        return false;
    udp.attach(localPortOf(channel));
    return true;
}

std::unique_ptr<ChannelPeer> ComKind::makePeer() { return std::make_unique<ComPeer>(); }

bool ComKind::open(Channel& channel, ChannelPeer& peer)
{
    return channel.open(peer.deviceName().c_str(), 115200, 8, KvComIO::ParityNone,
                        KvComIO::OneStopBit, KvComIO::FlowNone);
}

std::unique_ptr<ChannelPeer> UsbKind::makePeer() { return std::make_unique<PipePeer>(); }

bool UsbKind::open(Channel& channel, ChannelPeer& peer)
{
    auto& pipe = static_cast<PipePeer&>(peer);
    pipe.listen();
    return channel.open(pipe.deviceName().c_str()) && pipe.acceptClient();
}

uint16_t localPortOf(KvPlatformUdpClientIO& channel)
{
    return portOf(static_cast<SOCKET>(channel.socketHandle()));
}

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C for a debugger; a vectored
// handler sees it first and takes the text.
struct DebugOutputCapture::Impl {
    static LONG CALLBACK onException(EXCEPTION_POINTERS* info)
    {
        const EXCEPTION_RECORD* record = info->ExceptionRecord;
        if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
            return EXCEPTION_CONTINUE_SEARCH;
        Impl* capture = active.load();
        const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
        const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        if (capture != nullptr && text != nullptr && length > 0) {
            std::lock_guard<std::mutex> lock(capture->mutex);
            capture->text.append(text, length - 1);  // the length counts the NUL
        }
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    static std::atomic<Impl*> active;
    void* handler = nullptr;
    std::mutex mutex;
    std::string text;
};

std::atomic<DebugOutputCapture::Impl*> DebugOutputCapture::Impl::active{nullptr};

DebugOutputCapture::DebugOutputCapture() : impl(new Impl)
{
    Impl::active.store(impl.get());
    impl->handler = AddVectoredExceptionHandler(1, &Impl::onException);
}

DebugOutputCapture::~DebugOutputCapture()
{
    finish();
}

std::string DebugOutputCapture::finish()
{
    if (impl->handler != nullptr) {
        RemoveVectoredExceptionHandler(impl->handler);
        impl->handler = nullptr;
        Impl::active.store(nullptr);
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->text;
}

struct LoopbackSocket::Impl {
    SOCKET s = boundLoopbackSocket();
};

LoopbackSocket::LoopbackSocket() : impl(new Impl) {}

LoopbackSocket::~LoopbackSocket()
{
    if (impl->s != INVALID_SOCKET)
        closesocket(impl->s);
}

bool LoopbackSocket::isBound() const { return impl->s != INVALID_SOCKET; }
uint16_t LoopbackSocket::port() const { return portOf(impl->s); }
bool LoopbackSocket::sendTo(const Bytes& bytes, uint16_t port) { return sendDatagram(impl->s, bytes, port); }
Bytes LoopbackSocket::receive(std::chrono::milliseconds limit) { return receiveDatagram(impl->s, limit); }
