#pragma once
// The abstract byte channel. Every link to a printer (serial port, USB
// printer port, UDP) is reached through this interface. Results: a byte
// count >= 0, or
//   -1  not open / not readable / not writable, or the device failed
//   -2  no writeImpl, or a short write in writeAndReadByte / writeThenRead
//   -3  no readImpl, or the read failed in readFully / writeAndReadByte
//   -4  writeAndReadByte got no reply byte in time

#include <atomic>
#include <cstdint>
#include <ctime>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

class KvIO {
public:
    using DataCallback = void (*)(const uint8_t* data, int32_t len, void* userData);
    using CloseCallback = void (*)(void* userData);
    // Flag another thread may set to abandon a running device read.
    using CancelFlag = std::atomic<bool>;

    KvIO() = default;
    KvIO(const KvIO&) = delete;
    KvIO& operator=(const KvIO&) = delete;
    virtual ~KvIO();

    virtual bool openImpl(const char* name);
    virtual bool open(const char* name);
    virtual bool open(const wchar_t* name);
    virtual bool isOpen();
    virtual bool isReadable();
    virtual bool isWritable();
    virtual void closeImpl();
    virtual void close();
    virtual void sleepMs(int ms);
    virtual void clearInput();
    virtual void reservedHook();
    virtual int writeImpl(const uint8_t* data, int len, uint32_t timeoutMs);
    virtual int write(const uint8_t* data, int len, uint32_t timeoutMs);
    virtual int readImpl(uint8_t* buffer, int len, uint32_t timeoutMs, const CancelFlag* cancel);
    virtual int read(uint8_t* buffer, int len, uint32_t timeoutMs, const CancelFlag* cancel);
    virtual int read(uint8_t* buffer, int len, uint32_t timeoutMs);
    virtual int readSome(uint8_t* buffer, int len, uint32_t timeoutMs);
    virtual int readUntil(uint8_t* buffer, int maxLen, uint32_t timeoutMs, uint8_t terminator);
    virtual int readUntilSequence(uint8_t* buffer, int maxLen, uint32_t timeoutMs,
                                  const uint8_t* sequence, int sequenceLen, bool* found);
    virtual int readFully(uint8_t* buffer, int len, uint32_t timeoutMs);
    virtual int writeFully(const uint8_t* data, int len, uint32_t timeoutMs);
    virtual int writeAndReadByte(const uint8_t* data, int len, uint32_t timeoutMs);
    virtual int writeThenRead(const uint8_t* data, int len, uint8_t* reply, int replyLen,
                              uint32_t timeoutMs);
    virtual void setReadCallback(DataCallback fn, void* userData);
    virtual void setWriteCallback(DataCallback fn, void* userData);
    virtual void setCloseCallback(CloseCallback fn, void* userData);

    // Why the last open failed, in words for the operator (the system's
    // error, with the hint the operator needs); empty when the backend knew
    // no reason or the last open succeeded. Written and read by the thread
    // that opens the channel.
    const std::string& lastOpenError() const { return openErrorText; }

protected:
    // Records the system's error code (errno, GetLastError) of a failed open
    // of `device`; a code of 0 clears the record.
    void noteOpenError(int systemError, const char* device);
    // Records a failed open whose reason is not one system error code.
    void noteOpenFailure(std::string reason) { openErrorText = std::move(reason); }

    std::atomic<DataCallback> onRead{nullptr};
    std::atomic<DataCallback> onWrite{nullptr};
    std::atomic<void*> onReadData{nullptr};
    std::atomic<void*> onWriteData{nullptr};
    // The close callback and its data change together: a close on another
    // thread must never call the new function with the old data.
    struct CloseHandler {
        CloseCallback fn = nullptr;
        void* data = nullptr;
    };
    CloseHandler closeHandler();
    std::atomic<int32_t> closeGuard{0};
    std::string openErrorText;

private:
    std::mutex closeHandlerMutex;
    CloseHandler onCloseHandler;
};

// The words for a failed open: the system's text for `systemError`, and for
// a device the operator may not open or that another program holds, what to
// do about it. One implementation per platform.
std::string kvOpenErrorText(int systemError, const char* device);

// The generic loops' time-out: (timeoutMs + 999) / 1000 whole seconds on the
// calendar clock; a step may run while the calendar second has advanced by at
// most that many seconds since the start.
class KvSecondsDeadline {
public:
    explicit KvSecondsDeadline(uint32_t timeoutMs);
    bool expired() const;
    // The first instant at which expired() turns true, for blocking waits.
    std::chrono::system_clock::time_point expiresAt() const;

private:
    std::time_t start;
    uint32_t limitSeconds;
};

// Wide text to the local 8-bit encoding, the way every wide overload of the
// channel family converts names and addresses. A null name gives nullptr.
// The returned string owns the copy for the duration of the call.
struct KvNarrowText {
    explicit KvNarrowText(const wchar_t* wide);
    const char* c_str() const { return valid ? text.c_str() : nullptr; }

private:
    std::string text;
    bool valid = false;
};
