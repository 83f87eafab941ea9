#pragma once
// A printer played by the test: a UDP socket on 127.0.0.1 whose thread
// parses every frame it receives and answers as the test's script says
// (reversed, wrong parameter first, short, or not at all). It records every
// datagram, so a test can check what reached the printer byte for byte.

#include "KvProtoFrame.h"

#include <QByteArray>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct PrinterFrame {
    uint16_t cmd;
    uint32_t para;
    QByteArray data;
};

class ScriptedPrinter {
public:
    // Called on the printer's thread for every complete frame.
    using Script = std::function<void(const PrinterFrame&, ScriptedPrinter&)>;
    // Called on the printer's thread for every datagram, frame or not.
    using RawScript = std::function<void(const QByteArray&, ScriptedPrinter&)>;

    explicit ScriptedPrinter(Script script = Script(), RawScript rawScript = RawScript())
        : script(std::move(script)), rawScript(std::move(rawScript))
    {
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) != 0
            || ::pipe2(stopPipe, O_CLOEXEC) != 0)
            return;
        boundPort = ntohs(address.sin_port);
        thread = std::thread(&ScriptedPrinter::run, this);
    }

    ~ScriptedPrinter()
    {
        if (thread.joinable()) {
            const char stop = 1;
            (void)!::write(stopPipe[1], &stop, 1);
            thread.join();
        }
        for (int fd : {sock, stopPipe[0], stopPipe[1]})
            if (fd >= 0)
                ::close(fd);
    }

    uint16_t port() const { return boundPort; }

    // Sends one frame to whoever wrote last (the engine's channel).
    void reply(uint16_t cmd, uint32_t para, const QByteArray& data = QByteArray())
    {
        sendRaw(makePackage(0xFF, cmd, para, data));
    }

    void sendRaw(const QByteArray& bytes)
    {
        ::sendto(sock, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                 reinterpret_cast<const sockaddr*>(&client), sizeof client);
    }

    std::vector<PrinterFrame> frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::vector<QByteArray> datagrams()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return raw;
    }

    bool waitForFrames(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return received.size() >= n; });
    }

    bool waitForDatagrams(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return raw.size() >= n; });
    }

private:
    void run()
    {
        KvProtoParser parser;
        char buffer[70000];
        for (;;) {
            pollfd fds[2] = {{sock, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
                return;
            socklen_t size = sizeof client;
            const ssize_t n = ::recvfrom(sock, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&client), &size);
            if (n < 0)
                continue;
            record(QByteArray(buffer, static_cast<int>(n)), parser);
        }
    }

    void record(const QByteArray& datagram, KvProtoParser& parser)
    {
        std::vector<PrinterFrame> complete;
        for (char b : datagram)
            if (parser.feed(static_cast<uint8_t>(b))) {
                const KvProtoPackage p = parser.package();
                complete.push_back({p.cmd, p.para, p.data});
            }
        {
            std::lock_guard<std::mutex> lock(mutex);
            raw.push_back(datagram);
            received.insert(received.end(), complete.begin(), complete.end());
            changed.notify_all();
        }
        if (rawScript)
            rawScript(datagram, *this);
        if (script)
            for (const PrinterFrame& f : complete)
                script(f, *this);
    }

    Script script;
    RawScript rawScript;
    int sock = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t boundPort = 0;
    sockaddr_in client{};  // written and read on the printer's thread only
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PrinterFrame> received;
    std::vector<QByteArray> raw;
};

// Scripts the tests share.
namespace Scripts {

inline ScriptedPrinter::Script acknowledgeAll()
{
    return [](const PrinterFrame& f, ScriptedPrinter& p) { p.reply(f.cmd, f.para); };
}

// Memory byte at address a is (a * 13 + 5) & 0xFF; every read answer carries
// 256 bytes from the requested address.
inline uint8_t memoryByte(uint32_t address)
{
    return static_cast<uint8_t>(address * 13u + 5u);
}

inline QByteArray memory(uint32_t address, uint32_t length)
{
    QByteArray bytes(static_cast<int>(length), '\0');
    for (uint32_t i = 0; i < length; ++i)
        bytes[static_cast<int>(i)] = static_cast<char>(memoryByte(address + i));
    return bytes;
}

inline ScriptedPrinter::Script serveMemory()
{
    return [](const PrinterFrame& f, ScriptedPrinter& p) { p.reply(f.cmd, f.para, memory(f.para, 256)); };
}

// Holds the requests of each window and answers them last first. A window
// covers windowBytes of a transfer of total bytes; answer(f) builds a reply.
inline ScriptedPrinter::Script reverseWindows(uint32_t windowBytes, uint32_t total,
                                              std::function<QByteArray(const PrinterFrame&)> answer)
{
    auto held = std::make_shared<std::vector<PrinterFrame>>();
    return [=](const PrinterFrame& f, ScriptedPrinter& p) {
        held->push_back(f);
        const uint32_t windowStart = f.para / windowBytes * windowBytes;
        const uint32_t windowEnd = std::min(windowStart + windowBytes, total);
        const bool lastOfWindow = f.para + std::max<uint32_t>(f.data.size(), 256) >= windowEnd;
        if (!lastOfWindow)
            return;
        for (auto it = held->rbegin(); it != held->rend(); ++it)
            p.reply(it->cmd, it->para, answer(*it));
        held->clear();
    };
}

}  // namespace Scripts
