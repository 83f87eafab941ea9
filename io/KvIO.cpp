#include "KvIO.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <vector>

KvIO::~KvIO() = default;

KvNarrowText::KvNarrowText(const wchar_t* wide)
{
    if (wide == nullptr)
        return;
    valid = true;
    const std::size_t units = std::wcslen(wide);
    std::vector<char> buffer(4 * units + 4, '\0');
    const char* locale = std::setlocale(LC_ALL, "");
    if (locale != nullptr && locale[0] != '\0') {
        if (std::wcstombs(buffer.data(), wide, buffer.size() - 1) == static_cast<std::size_t>(-1))
            buffer.assign(buffer.size(), '\0');
    } else {
        for (std::size_t i = 0; i < units; ++i)
            buffer[i] = static_cast<char>(wide[i] & 0xFF);
    }
    text = buffer.data();
}

bool KvIO::openImpl(const char*) { return false; }

bool KvIO::open(const char* name) { return openImpl(name); }

bool KvIO::open(const wchar_t* name)
{
    KvNarrowText narrow(name);
    return openImpl(narrow.c_str());
}

bool KvIO::isOpen() { return false; }
bool KvIO::isReadable() { return isOpen(); }
bool KvIO::isWritable() { return isOpen(); }
void KvIO::closeImpl() {}

void KvIO::close()
{
    // Only the call that raises the guard from 0 releases the device; an
    // overlapping close returns at once.
    const bool first = closeGuard.fetch_add(1) == 0;
    const bool released = first && isOpen();
    if (released)
        closeImpl();
    // Dropped before the callback: whoever the callback wakes may reopen the
    // channel at once, and that channel's own close (a self-close after a
    // hang-up) must not find the guard still held and be lost.
    closeGuard.fetch_sub(1);
    if (released) {
        const CloseHandler handler = closeHandler();
        if (handler.fn != nullptr)
            handler.fn(handler.data);
    }
}

void KvIO::noteOpenError(int systemError, const char* device)
{
    openErrorText = systemError == 0 ? std::string() : kvOpenErrorText(systemError, device);
}

void KvIO::sleepMs(int) {}
void KvIO::reservedHook() {}
void KvIO::interruptReceive() {}

int KvIO::writeImpl(const uint8_t*, int, uint32_t)
{
    if (!isOpen())
        return -1;
    return isWritable() ? -2 : -1;
}

int KvIO::write(const uint8_t* data, int len, uint32_t timeoutMs)
{
    if (!isOpen() || !isWritable())
        return -1;
    const int result = writeImpl(data, len, timeoutMs);
    if (result > 0) {
        if (DataCallback fn = onWrite.load())
            fn(data, result, onWriteData.load());
    }
    return result;
}

int KvIO::writeFully(const uint8_t* data, int len, uint32_t timeoutMs)
{
    if (!isOpen() || !isWritable())
        return -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int sent = 0;
    do {
        if (sent == len || Clock::now() > deadline)
            break;
        const int r = write(data + sent, len - sent, timeoutMs);
        if (r < 0)
            return r;
        sent += r;
    } while (isOpen());
    return sent;
}

int KvIO::receivePiece(uint8_t*, int, Clock::time_point, bool)
{
    return -1;
}

void KvIO::setReceiveBlockSize(int bytes)
{
    receiveBlockSize = bytes < 1 ? 1 : bytes > kMaxReceiveBlock ? kMaxReceiveBlock : bytes;
}

int KvIO::receive(Clock::time_point deadline, int pieces)
{
    if (!isOpen() || !isReadable())
        return -1;
    int passed = 0;
    while (passed < pieces) {
        // Waits only for the first: the rest are what is there already.
        const int n = receivePiece(receiveBuffer, receiveBlockSize, deadline, passed == 0);
        if (n == kNoInput)
            break;
        if (n < 0) {
            // Nobody else would notice a device that failed: the receiving
            // thread is the only one that looks at its input.
            close();
            return -1;
        }
        if (n == 0) {
            // A steady stream of what is nobody's reply must not hold the
            // wait past its deadline: the device would always look ready.
            if (Clock::now() >= deadline)
                break;
            continue;
        }
        if (DataCallback fn = onRead.load())
            fn(receiveBuffer, n, onReadData.load());
        ++passed;
    }
    return passed;
}

void KvIO::setReadCallback(DataCallback fn, void* userData)
{
    onReadData.store(userData);
    onRead.store(fn);
}

void KvIO::setWriteCallback(DataCallback fn, void* userData)
{
    onWriteData.store(userData);
    onWrite.store(fn);
}

void KvIO::setCloseCallback(CloseCallback fn, void* userData)
{
    std::lock_guard<std::mutex> lock(closeHandlerMutex);
    onCloseHandler = CloseHandler{fn, userData};
}

KvIO::CloseHandler KvIO::closeHandler()
{
    std::lock_guard<std::mutex> lock(closeHandlerMutex);
    return onCloseHandler;
}
