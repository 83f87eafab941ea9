#pragma once
// The abstract byte channel. Every link to a printer (serial port, USB
// printer port, UDP) is reached through this interface. Writes give a byte
// count >= 0, or
//   -1  not open / not writable, or the device failed
//   -2  no writeImpl
// Input is received on the caller's thread: receive() waits with a deadline
// for what the device brings and hands it to the read callback. There is no
// thread of the channel's own; a waiting receive ends at once when another
// thread calls interruptReceive() (a cancel) or closes the channel.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class KvIO {
public:
    using DataCallback = void (*)(const uint8_t* data, int32_t len, void* userData);
    using CloseCallback = void (*)(void* userData);
    using Clock = std::chrono::steady_clock;
    // The most one piece of input holds: a datagram longer than this is
    // dropped, a device read asks for at most this many bytes.
    static constexpr int kMaxReceiveBlock = 1024;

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
    virtual void reservedHook();
    virtual int writeImpl(const uint8_t* data, int len, uint32_t timeoutMs);
    virtual int write(const uint8_t* data, int len, uint32_t timeoutMs);
    virtual int writeFully(const uint8_t* data, int len, uint32_t timeoutMs);

    // Waits until `deadline` for input and passes up to `pieces` pieces of
    // it (a datagram from the printer, or what one read of the device gave)
    // to the read callback, on the calling thread; after the first, only
    // what is there already. Returns how many were passed: 0 when the
    // deadline passed, interruptReceive() ended the wait or the channel is
    // being closed; -1 when the channel is not open or the device failed,
    // and the channel is closed then (its close callback runs). One
    // receiving thread at a time.
    int receive(Clock::time_point deadline, int pieces);
    // Ends a receive() that waits on another thread at once, or the next
    // one to wait if none does now: a cancel's wake-up, apart from the
    // close's, which goes on waking every wait until the channel is shut.
    virtual void interruptReceive();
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

    // What receivePiece() gives when nothing came: the deadline passed, the
    // wait was interrupted or the channel is being closed, or (wait false)
    // nothing was there.
    static constexpr int kNoInput = -2;
    // One piece of input into buffer, waiting for it first until deadline
    // when `wait` is true: its length; 0 when something was taken that is
    // nothing to pass on (another sender's datagram, an empty read);
    // kNoInput; -1 when the device failed or the channel is closed.
    virtual int receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait);
    // How much one piece may hold, at most kMaxReceiveBlock; set by an open.
    void setReceiveBlockSize(int bytes);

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
    // Used by the one receiving thread only.
    int receiveBlockSize = kMaxReceiveBlock;
    uint8_t receiveBuffer[kMaxReceiveBlock] = {};
};

// The words for a failed open: the system's text for `systemError`, and for
// a device the operator may not open or that another program holds, what to
// do about it. One implementation per platform.
std::string kvOpenErrorText(int systemError, const char* device);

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
