#include "KvIO.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <vector>

KvIO::~KvIO() = default;

KvSecondsDeadline::KvSecondsDeadline(uint32_t timeoutMs)
    : start(std::time(nullptr)), limitSeconds((timeoutMs + 999u) / 1000u)
{
}

bool KvSecondsDeadline::expired() const
{
    return std::difftime(std::time(nullptr), start) > static_cast<double>(limitSeconds);
}

std::chrono::system_clock::time_point KvSecondsDeadline::expiresAt() const
{
    // expired() turns true at the start of calendar second start + limit + 1.
    return std::chrono::system_clock::from_time_t(start)
        + std::chrono::seconds(static_cast<int64_t>(limitSeconds) + 1);
}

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

// fallback[i]: length of the longest proper prefix of sequence[0..i] that is
// also a suffix of it, the match length to resume from after a mismatch.
static std::vector<int> sequenceFallback(const uint8_t* sequence, int sequenceLen)
{
    std::vector<int> fallback(static_cast<std::size_t>(sequenceLen > 0 ? sequenceLen : 0), 0);
    int k = 0;
    for (int i = 1; i < sequenceLen; ++i) {
        while (k > 0 && sequence[i] != sequence[k])
            k = fallback[static_cast<std::size_t>(k - 1)];
        if (sequence[i] == sequence[k])
            ++k;
        fallback[static_cast<std::size_t>(i)] = k;
    }
    return fallback;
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
void KvIO::clearInput() {}
void KvIO::reservedHook() {}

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

int KvIO::readImpl(uint8_t*, int, uint32_t, const CancelFlag*)
{
    if (!isOpen())
        return -1;
    return isReadable() ? -3 : -1;
}

int KvIO::read(uint8_t* buffer, int len, uint32_t timeoutMs, const CancelFlag* cancel)
{
    if (!isOpen() || !isReadable())
        return -1;
    const int result = readImpl(buffer, len, timeoutMs, cancel);
    if (result > 0) {
        if (DataCallback fn = onRead.load())
            fn(buffer, result, onReadData.load());
    }
    return result;
}

int KvIO::read(uint8_t* buffer, int len, uint32_t timeoutMs)
{
    const CancelFlag neverCancelled{false};
    return read(buffer, len, timeoutMs, &neverCancelled);
}

int KvIO::readSome(uint8_t* buffer, int len, uint32_t timeoutMs)
{
    return read(buffer, len, timeoutMs);
}

int KvIO::readUntil(uint8_t* buffer, int maxLen, uint32_t timeoutMs, uint8_t terminator)
{
    if (!isOpen() || !isReadable())
        return -1;
    const KvSecondsDeadline deadline(timeoutMs);
    int count = 0;
    uint8_t* p = buffer;
    while (isOpen()) {
        if (count == maxLen || deadline.expired())
            break;
        const int r = read(p, 1, timeoutMs);
        if (r < 0)
            return r;
        if (r == 1) {
            ++count;
            if (*p == terminator)
                break;
            ++p;
        }
    }
    return count;
}

int KvIO::readUntilSequence(uint8_t* buffer, int maxLen, uint32_t timeoutMs,
                            const uint8_t* sequence, int sequenceLen, bool* found)
{
    if (!isOpen() || !isReadable())
        return -1;
    const std::vector<int> fallback = sequenceFallback(sequence, sequenceLen);
    const KvSecondsDeadline deadline(timeoutMs);
    int count = 0;
    int matched = 0;
    while (isOpen()) {
        if (count == maxLen || deadline.expired())
            break;
        uint8_t b = 0;
        if (read(&b, 1, timeoutMs) != 1)
            break;
        buffer[count++] = b;
        // On a mismatch fall back to the longest part of the sequence that
        // still ends here, so that "aab" is found in "aaab".
        while (matched > 0 && b != sequence[matched])
            matched = fallback[matched - 1];
        if (b == sequence[matched])
            ++matched;
        if (matched == sequenceLen)
            break;
    }
    *found = (matched == sequenceLen);
    return count;
}

int KvIO::readFully(uint8_t* buffer, int len, uint32_t timeoutMs)
{
    if (!isOpen() || !isReadable())
        return -1;
    const KvSecondsDeadline deadline(timeoutMs);
    int got = 0;
    while (isOpen()) {
        if (got == len || deadline.expired())
            break;
        const int r = read(buffer + got, len - got, timeoutMs);
        if (r < 0)
            return -3;
        got += r;
    }
    return got;
}

int KvIO::writeFully(const uint8_t* data, int len, uint32_t timeoutMs)
{
    if (!isOpen() || !isWritable())
        return -1;
    const KvSecondsDeadline deadline(timeoutMs);
    int sent = 0;
    if (!isOpen())
        return 0;
    do {
        if (sent == len || deadline.expired())
            break;
        const int r = write(data + sent, len - sent, timeoutMs);
        if (r < 0)
            return r;
        sent += r;
    } while (isOpen());
    return sent;
}

int KvIO::writeAndReadByte(const uint8_t* data, int len, uint32_t timeoutMs)
{
    if (!isOpen() || !isWritable() || !isReadable())
        return -1;
    clearInput();
    const KvSecondsDeadline deadline(timeoutMs);
    for (;;) {
        if (!isOpen())
            return -1;
        if (deadline.expired())
            return -4;
        const int n = write(data, len, timeoutMs);
        if (n < 0)
            return n;
        if (n != len)
            return -2;
        uint8_t b = 0;
        const int r = read(&b, 1, 1000);
        if (r == 0)
            continue;
        if (r == 1)
            return b;
        return -3;
    }
}

int KvIO::writeThenRead(const uint8_t* data, int len, uint8_t* reply, int replyLen,
                        uint32_t timeoutMs)
{
    if (!isOpen() || !isWritable() || !isReadable())
        return -1;
    clearInput();
    const int n = write(data, len, timeoutMs);
    if (n < 0)
        return n;
    if (n != len)
        return -2;
    return readFully(reply, replyLen, timeoutMs);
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
