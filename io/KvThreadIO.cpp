#include "KvThreadIO.h"

#include "KvDiagnostics.h"

#include <cstdio>
#include <system_error>
#include <thread>

KvThreadIO::KvThreadIO() : rxRing(new KvRingBuffer) {}

KvThreadIO::~KvThreadIO()
{
    shutdownThreads();
}

void KvThreadIO::announce(std::atomic<int32_t>* counter)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (counter != nullptr)
        counter->fetch_add(1);
    stateChanged.notify_all();
}

template <typename Predicate>
void KvThreadIO::waitUntil(Predicate done)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    stateChanged.wait(lock, done);
}

void KvThreadIO::shutdownThreads()
{
    stopRequested.store(true);
    // A read thread parked for the caller waits on stateChanged.
    announce();
    wakeReadThread();
    waitUntil([this] { return !isReadThreadRunning(); });
    waitUntil([this] { return !isCloseThreadPending(); });
}

void KvThreadIO::wakeReadThread() {}
bool KvThreadIO::canReceiveOnCaller() const { return false; }
void KvThreadIO::wakeCallerReceive() {}
void KvThreadIO::clearCallerWake() {}

int KvThreadIO::receiveOnCaller(Clock::time_point, int)
{
    return -1;
}

bool KvThreadIO::takeOverReceiving()
{
    if (!canReceiveOnCaller())
        return false;
    std::unique_lock<std::mutex> lock(stateMutex);
    if (!isReadThreadRunning() || stopRequested.load())
        return false;
    callerReceives.store(true);
    // Ends the read thread's wait for input; it parks before its next one.
    wakeReadThread();
    stateChanged.wait(lock, [this] { return readThreadParked.load() || !isReadThreadRunning(); });
    // The caller's first wait must not be woken by the read thread's wake-up.
    if (!stopRequested.load())
        clearCallerWake();
    return true;
}

void KvThreadIO::handBackReceiving()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!callerReceives.load())
        return;
    // An interruption meant for the caller must not be left for the read
    // thread, whose waits it would end before they look at the input.
    if (!stopRequested.load())
        clearCallerWake();
    callerReceives.store(false);
    stateChanged.notify_all();
}

void KvThreadIO::interruptReceiveOnCaller()
{
    // Under the lock: handBackReceiving() clears what was set while the
    // caller received, so no wake-up is left over for the read thread.
    std::lock_guard<std::mutex> lock(stateMutex);
    if (callerReceives.load())
        wakeCallerReceive();
}

void KvThreadIO::consumeCallerWake()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!stopRequested.load())
        clearCallerWake();
}

void KvThreadIO::parkWhileCallerReceives()
{
    std::unique_lock<std::mutex> lock(stateMutex);
    readThreadParked.store(true);
    stateChanged.notify_all();
    stateChanged.wait(lock, [this] { return !callerReceives.load() || stopRequested.load(); });
    readThreadParked.store(false);
}

bool KvThreadIO::startReadThread()
{
    readThreadsStarted.fetch_add(1);
    stopRequested.store(false);
    // A new read thread receives until a caller takes receiving over again.
    callerReceives.store(false);
    try {
        std::thread(&KvThreadIO::readThreadFunc, this).detach();
    } catch (const std::system_error& error) {
        kvDiagnostic(KvDiagnostic::Error, "startReadThread %p failed: %s\n", static_cast<void*>(this), error.what());
        noteOpenFailure("the read thread could not be started: " + error.code().message());
        readThreadsEntered.fetch_add(1);
        announce(&readThreadsExited);
        return false;
    }
    waitUntil([this] { return readThreadsEntered.load() == readThreadsStarted.load(); });
    return true;
}

bool KvThreadIO::startReadingOrClose()
{
    if (startReadThread())
        return isOpen();
    close();
    return false;
}

void KvThreadIO::stopReadThread()
{
    stopRequested.store(true);
    announce();
    wakeReadThread();
    waitUntil([this] { return !isReadThreadRunning(); });
}

void KvThreadIO::skipInput(int n)
{
    if (n > 0)
        rxRing->take(nullptr, static_cast<uint32_t>(n));
}

void KvThreadIO::setReadBlockSize(int n)
{
    if (n == 0)
        readBlockSize.store(1);
    else if (static_cast<unsigned>(n) > static_cast<unsigned>(kMaxReadBlockSize))
        readBlockSize.store(kMaxReadBlockSize);
    else
        readBlockSize.store(n);
}

void KvThreadIO::clearInput()
{
    rxRing->take(nullptr, KvRingBuffer::kCapacity);
}

int KvThreadIO::read(uint8_t* buffer, int len, uint32_t timeoutMs)
{
    if (!isOpen() || !isReadThreadRunning() || !isReadable())
        return -1;
    const KvSecondsDeadline deadline(timeoutMs);
    int count = 0;
    if (!isOpen())
        return 0;
    do {
        if (deadline.expired() || count == len)
            break;
        if (!rxRing->isEmpty()) {
            count += static_cast<int>(rxRing->take(buffer + count, static_cast<uint32_t>(len - count)));
            continue;
        }
        std::unique_lock<std::mutex> lock(stateMutex);
        stateChanged.wait_until(lock, deadline.expiresAt(), [this] {
            return !rxRing->isEmpty() || !isReadThreadRunning();
        });
        // Without a read thread nothing more can arrive.
        if (rxRing->isEmpty() && !isReadThreadRunning())
            break;
    } while (isOpen());
    return count;
}

void KvThreadIO::storeChunk(const uint8_t* data, int len)
{
    if (DataCallback fn = onRead.load())
        fn(data, len, onReadData.load());
    // A full ring drops the rest of the chunk; the callback has seen it all.
    if (isOpen())
        rxRing->put(data, static_cast<uint32_t>(len));
    announce();
}

void KvThreadIO::readThreadFunc()
{
    announce(&readThreadsEntered);
    uint8_t buffer[kMaxReadBlockSize];
    if (isOpen()) {
        while (!stopRequested.load()) {
            if (callerReceives.load()) {
                parkWhileCallerReceives();
                continue;
            }
            const int n = readBlockSize.load();
            if (!isOpen() || !isReadable()) {
                StartCloseThread();
                break;
            }
            const int r = readImpl(buffer, n, 3600000, &stopRequested);
            if (r < 0) {
                StartCloseThread();
                break;
            }
            if (r == 0) {
                // Pause only a device that came back empty on its own; a
                // stop request leaves at once.
                if (!stopRequested.load() && !callerReceives.load())
                    sleepMs(1);
            } else
                storeChunk(buffer, r);
            if (!isOpen())
                break;
        }
    }
    announce(&readThreadsExited);
}

void KvThreadIO::StartCloseThread()
{
    const int32_t started = closeThreadsStarted.fetch_add(1) + 1;
    kvDiagnostic(KvDiagnostic::Trace, "StartCloseThread %p started:%d\n", static_cast<void*>(this), started);
    try {
        std::thread(&KvThreadIO::closeThreadFunc, this).detach();
    } catch (const std::system_error& error) {
        kvDiagnostic(KvDiagnostic::Error, "StartCloseThread %p failed: %s\n", static_cast<void*>(this), error.what());
        closeThreadsEntered.fetch_add(1);
        announce(&closeThreadsExited);
        return;
    }
    waitUntil([this] { return closeThreadsEntered.load() == closeThreadsStarted.load(); });
}

void KvThreadIO::closeThreadFunc()
{
    int32_t entered = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        entered = closeThreadsEntered.fetch_add(1) + 1;
        stateChanged.notify_all();
    }
    kvDiagnostic(KvDiagnostic::Trace, "closeThreadFunc  %p entered:%d\n", static_cast<void*>(this), entered);
    close();
    // Last touch of this object: the destructor may run as soon as it sees
    // the counter, which it reads under the same mutex.
    announce(&closeThreadsExited);
}
