#include "KvProtoEngine.h"

#include "KvAddressResolver.h"
#include "KvChannelFactory.h"
#include "KvComIO.h"
#include "KvPacketTrace.h"
#include "KvUdpClientIO.h"
#include "KvUsbIO.h"

#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// QMutex of Qt 5 locks inside the library, where ThreadSanitizer cannot see
// it; the lock below tells it about each acquire and release so that the
// queue's accesses count as ordered.
#if defined(__SANITIZE_THREAD__)
#define KV_TSAN_ACTIVE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_TSAN_ACTIVE 1
#endif
#endif
#if defined(KV_TSAN_ACTIVE)
#include <sanitizer/tsan_interface.h>
#define KV_LOCK_ACQUIRED(mutex) __tsan_acquire(mutex)
#define KV_LOCK_RELEASING(mutex) __tsan_release(mutex)
#else
#define KV_LOCK_ACQUIRED(mutex) ((void)(mutex))
#define KV_LOCK_RELEASING(mutex) ((void)(mutex))
#endif

namespace {

class PackageLock {
public:
    explicit PackageLock(QMutex& mutex) : mutex(mutex)
    {
        mutex.lock();
        KV_LOCK_ACQUIRED(&mutex);
    }
    ~PackageLock()
    {
        KV_LOCK_RELEASING(&mutex);
        mutex.unlock();
    }
    PackageLock(const PackageLock&) = delete;
    PackageLock& operator=(const PackageLock&) = delete;

private:
    QMutex& mutex;
};

// Time-outs run on the monotonic clock, to the millisecond: a wait started
// at `start` has expired once timeoutMs have passed.
using Clock = std::chrono::steady_clock;

bool hasExpired(Clock::time_point start, uint32_t timeoutMs)
{
    return Clock::now() - start >= std::chrono::milliseconds(timeoutMs);
}

// How long a wait may last before the time-out must be checked again.
uint32_t msLeft(Clock::time_point start, uint32_t timeoutMs)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (elapsed >= static_cast<int64_t>(timeoutMs))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(timeoutMs) - elapsed);
}

// qDebug() formats its text before it asks whether debug output is on; the
// traces written per packet and per attempt ask first.
bool debugOutputOn()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

}  // namespace

KvProtoEngine::KvProtoEngine()
    : serialChannel(kvMakeChannel(KvChannelKind::Serial)),
      usbChannel(kvMakeChannel(KvChannelKind::Usb)),
      udpChannel(kvMakeChannel(KvChannelKind::Udp))
{
    for (KvIO* channel : {serialChannel.get(), usbChannel.get(), udpChannel.get()})
        channel->setReadCallback(&KvProtoEngine::parseReceivedData, this);
    if (auto* udp = dynamic_cast<KvUdpClientIO*>(udpChannel.get()))
        udp->setOversizedCallback(&KvProtoEngine::traceOversizedDatagram, this);
}

KvProtoEngine::~KvProtoEngine()
{
    // The owner closes the channel before this point; nothing receives
    // after the worker has stopped, so the channels may simply go.
    closeIO();
}

void KvProtoEngine::cancel()
{
    // Everything requested so far, including a request still queued for the
    // worker and the operation that runs now.
    const uint64_t through = std::max(operationsRequested.load(), operationIndex.load());
    uint64_t previous = cancelledThrough.load();
    while (previous < through && !cancelledThrough.compare_exchange_weak(previous, through)) {
    }
    running.store(false);
    // The worker waits in the channel's receive, pauses included.
    if (KvIO* channel = io.load())
        channel->interruptReceive();
    // Or without a port, for a printer to come back.
    {
        std::lock_guard<std::mutex> guard(cancelWaitMutex);
    }
    cancelWait.notify_all();
}

void KvProtoEngine::noteRequest()
{
    operationsRequested.fetch_add(1);
}

bool KvProtoEngine::operationCancelled() const
{
    // Before the first operation there is nothing a cancel could cover.
    const uint64_t index = operationIndex.load();
    return index != 0 && index <= cancelledThrough.load();
}

void KvProtoEngine::startOperationRun()
{
    // Requests that bypass the controller count here, so a later cancel()
    // still covers this operation.
    const uint64_t index = operationIndex.fetch_add(1) + 1;
    uint64_t requested = operationsRequested.load();
    while (requested < index && !operationsRequested.compare_exchange_weak(requested, index)) {
    }
    running.store(!operationCancelled());
}

void KvProtoEngine::parseReceivedData(const uint8_t* data, int32_t length, void* userData)
{
    if (length > 0)
        static_cast<KvProtoEngine*>(userData)->parseReceivedData(data, static_cast<uint32_t>(length));
}

namespace {

// The "a" run after a span of bytes that followed a run of `run`.
int32_t aRunAfter(int32_t run, const uint8_t* bytes, uint32_t count)
{
    uint32_t trailing = 0;
    while (trailing < count && bytes[count - 1 - trailing] == KvProtoLimits::kBootByte)
        ++trailing;
    if (trailing != count)
        return static_cast<int32_t>(trailing);
    // A printer that never stops sending "a" must not overflow the count.
    return count > static_cast<uint32_t>(INT32_MAX - run) ? INT32_MAX : run + static_cast<int32_t>(count);
}

}  // namespace

void KvProtoEngine::parseReceivedData(const uint8_t* data, uint32_t length)
{
    // Spans end where a frame completes, so each packet is queued before the
    // bytes after it are looked at.
    const bool tracing = kvPacketTraceOn();
    int32_t aRun = consecutiveACount.load(std::memory_order_relaxed);
    uint32_t offset = 0;
    while (offset < length) {
        if (tracing)
            traceBytesBeforeFrame(data + offset, length - offset);
        KvParseEvent event = KvParseEvent::None;
        const uint32_t used = parser.consume(data + offset, length - offset, &event);
        if (event == KvParseEvent::Frame) {
            traceReceivedFrame();
            queueCompletedFrame();
        } else if (tracing && event != KvParseEvent::None) {
            traceDamagedFrame(event);
        }
        aRun = aRunAfter(aRun, data + offset, used);
        consecutiveACount.store(aRun, std::memory_order_relaxed);
        offset += used;
    }
}

void KvProtoEngine::traceBytesBeforeFrame(const uint8_t* bytes, uint32_t count)
{
    // An idle parser drops everything up to the next start byte: that run
    // is what the trace reports, before the parser skips it.
    if (!parser.isIdle())
        return;
    const void* start = std::memchr(bytes, kFrameStart, count);
    const uint32_t run = start != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(start) - bytes) : count;
    if (run != 0)
        kvTraceRun(KvTraceDirection::Receive, "raw", bytes, run, traceSource);
}

void KvProtoEngine::traceOversizedDatagram(int32_t length, void* userData)
{
    // The channel drops the datagram unread: this line is all that is left of it.
    const auto* engine = static_cast<const KvProtoEngine*>(userData);
    kvTraceRun(KvTraceDirection::Receive, "oversized", nullptr, static_cast<uint32_t>(std::max(length, 0)),
               engine->traceSource);
}

void KvProtoEngine::traceDroppedPackage(const KvProtoPackage& package)
{
    if (!kvPacketTraceOn())
        return;
    kvWriteTraceFrame(KvTraceDirection::Receive, "dropped",
                      {package.head, package.cmd, package.para, static_cast<uint16_t>(package.data.size()),
                       reinterpret_cast<const uint8_t*>(package.data.constData())},
                      traceSource);
}

void KvProtoEngine::traceDamagedFrame(KvParseEvent event)
{
    if (event == KvParseEvent::BadHeader) {
        kvTraceRun(KvTraceDirection::Receive, "bad-header", parser.badHeader(), kFrameHeaderSize, traceSource);
        return;
    }
    kvTraceFrame(KvTraceDirection::Receive, "bad-data",
                 {parser.head(), parser.cmd(), parser.para(), parser.length(), parser.data()}, traceSource);
}

void KvProtoEngine::traceReceivedFrame()
{
    if (debugOutputOn()) {
        if (parser.length() != 0)
            qDebug("ReceivedProtoPackage 0x%04X 0x%08X %d", parser.cmd(), parser.para(), parser.length());
        else
            qDebug("ReceivedProtoPackage 0x%04X 0x%08X", parser.cmd(), parser.para());
    }
    kvTraceFrame(KvTraceDirection::Receive, "frame",
                 {parser.head(), parser.cmd(), parser.para(), parser.length(), parser.data()}, traceSource);
}

void KvProtoEngine::queueCompletedFrame()
{
    // The bytes are copied out of the parser and moved into the queue, so
    // the queue's reference is the only one and the exchange takes the
    // bytes over whole.
    KvProtoPackage package = parser.package();
    KvProtoPackage dropped;
    bool dropping = false;
    {
        PackageLock lock(packageMutex);
        receivedPackages.append(std::move(package));
        dropping = receivedPackages.size() > replyScope.queueBound;
        if (dropping)
            dropped = dropQueuedPackageLocked();
    }
    if (dropping)
        traceDroppedPackage(dropped);
}

bool KvProtoEngine::isExpectedLocked(const KvProtoPackage& package) const
{
    return package.cmd == replyScope.cmd && package.para >= replyScope.firstPara
        && package.para <= replyScope.lastPara;
}

KvProtoPackage KvProtoEngine::dropQueuedPackageLocked()
{
    // The queue is ordered by arrival: the first that matches nothing is
    // the oldest such.
    int victim = 0;
    for (int i = 0; i < receivedPackages.size(); ++i) {
        if (!isExpectedLocked(receivedPackages.at(i))) {
            victim = i;
            break;
        }
    }
    KvProtoPackage dropped = receivedPackages.takeAt(victim);
    ++droppedPackages;
    return dropped;
}

void KvProtoEngine::expectReplies(uint16_t cmd, uint32_t firstPara, uint32_t lastPara, uint32_t replies)
{
    const uint64_t windows = static_cast<uint64_t>(replies) * KvProtoLimits::kQueuedWindows;
    PackageLock lock(packageMutex);
    // clear() keeps the block, so window after window reuses it.
    receivedPackages.clear();
    replyScope.cmd = cmd;
    replyScope.firstPara = firstPara;
    replyScope.lastPara = lastPara;
    replyScope.queueBound = static_cast<int>(
        std::min<uint64_t>(std::max<uint64_t>(windows, KvProtoLimits::kMinQueuedPackets), INT_MAX - 1));
    // Room for the bound and the one packet over it; a huge bound is left to
    // grow as packets come.
    receivedPackages.reserve(std::min(replyScope.queueBound + 1, kMostReservedPackets));
}

void KvProtoEngine::expectWindowReplies(uint16_t cmd, uint32_t para, uint32_t len, uint32_t pieceSize)
{
    // One reply per piece, each naming the address of its piece.
    const uint64_t last = static_cast<uint64_t>(para) + std::max<uint32_t>(len, 1) - 1;
    const uint64_t pieces = pieceSize == 0 ? 1 : (static_cast<uint64_t>(len) + pieceSize - 1) / pieceSize;
    expectReplies(cmd, para, static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFFu)),
                  static_cast<uint32_t>(std::min<uint64_t>(pieces, 0xFFFFFFFFu)));
}

void KvProtoEngine::setTraceSource(const QString& source)
{
    traceSource = source;
}

uint64_t KvProtoEngine::droppedPackageCount()
{
    PackageLock lock(packageMutex);
    return droppedPackages;
}

void KvProtoEngine::clearReceivedPackages()
{
    PackageLock lock(packageMutex);
    receivedPackages.clear();
}

int KvProtoEngine::receivedPackageCount()
{
    PackageLock lock(packageMutex);
    return receivedPackages.size();
}

QVector<KvProtoPackage> KvProtoEngine::receivedPackageList()
{
    PackageLock lock(packageMutex);
    return receivedPackages;
}

void KvProtoEngine::resetReceiving(bool checksumsOn)
{
    parser.reset(checksumsOn);
    consecutiveACount.store(0);
    clearReceivedPackages();
}

bool KvProtoEngine::takeResponse(uint16_t cmd, uint32_t para, QByteArray& out)
{
    PackageLock lock(packageMutex);
    return takeLocked(cmd, para, out);
}

bool KvProtoEngine::takeLocked(uint16_t cmd, uint32_t para, QByteArray& out)
{
    for (int i = 0; i < receivedPackages.size(); ++i) {
        const KvProtoPackage& package = receivedPackages.at(i);
        if (package.cmd == cmd && package.para == para) {
            // Handed over whole, not shared: no reference to the bytes stays
            // with the receive side.
            out.clear();
            out.swap(receivedPackages[i].data);
            receivedPackages.removeAt(i);
            return true;
        }
    }
    return false;
}

bool KvProtoEngine::takeResponseOrWait(uint16_t cmd, uint32_t para, int minQueued,
                                           QByteArray& out, uint32_t waitMs)
{
    int missing = 0;
    {
        PackageLock lock(packageMutex);
        if (receivedPackages.size() >= minQueued && takeLocked(cmd, para, out))
            return true;
        if (waitMs == 0 || !canContinue())
            return false;
        // Enough packets but none that matches: the next one may.
        missing = std::max(minQueued, receivedPackages.size() + 1) - receivedPackages.size();
    }
    receiveOnWorker(missing, waitMs);
    return false;
}

void KvProtoEngine::receiveOnWorker(int pieces, uint32_t waitMs)
{
    // Each piece goes through parseReceivedData() on this thread; a cancel
    // or a close ends the wait, and a failed device closes the channel.
    if (KvIO* channel = io.load())
        channel->receive(Clock::now() + std::chrono::milliseconds(waitMs), pieces);
}

bool KvProtoEngine::canContinue()
{
    KvIO* channel = io.load();
    return channel != nullptr && channel->isOpen() && running.load() && !operationCancelled();
}

void KvProtoEngine::pauseUnlessStopped(uint32_t ms)
{
    // A pause, not a protocol time-out, but the printer may talk meanwhile
    // (the echoed "a" of a boot, a late reply): the input is taken as it
    // comes.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (canContinue() && Clock::now() < deadline) {
        KvIO* channel = io.load();
        if (channel == nullptr || channel->receive(deadline, INT_MAX) < 0)
            break;
    }
}

bool KvProtoEngine::waitUnlessCancelled(uint32_t ms)
{
    std::unique_lock<std::mutex> guard(cancelWaitMutex);
    // The flags are written outside the mutex; cancel() takes it before it
    // notifies, so a cancel between the check and the sleep still wakes it.
    cancelWait.wait_for(guard, std::chrono::milliseconds(ms),
                        [this] { return !running.load() || operationCancelled(); });
    return running.load() && !operationCancelled();
}

bool KvProtoEngine::sendFillBytes(uint8_t value, uint32_t count, uint32_t sendtimeout)
{
    KvIO* channel = io.load();
    if (channel == nullptr || count > static_cast<uint32_t>(INT32_MAX))
        return false;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[count == 0 ? 1 : count]);
    if (!bytes)
        return false;
    std::memset(bytes.get(), value, count);
    kvTraceRun(KvTraceDirection::Send, "flush", bytes.get(), count, traceSource);
    const bool written = channel->write(bytes.get(), static_cast<int>(count), sendtimeout) == static_cast<int>(count);
    kvTraceSendResult(written, count, traceSource);
    return written;
}

bool KvProtoEngine::sendPackage(uint8_t head, uint16_t cmd, uint32_t para, uint16_t len,
                                    const uint8_t* data, uint32_t sendtimeout)
{
    KvIO* channel = io.load();
    if (channel == nullptr)
        return false;
    const uint32_t frameSize = kFrameHeaderSize + len;
    try {
        if (frameBuffer.size() < frameSize)
            frameBuffer.resize(frameSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t written = 0;
    makePackage(head, cmd, para, len, data, frameBuffer.data(), &written);
    kvTraceFrame(KvTraceDirection::Send, "frame", {head, cmd, para, len, data}, traceSource);
    const bool whole = channel->write(frameBuffer.data(), static_cast<int>(frameSize), sendtimeout)
        == static_cast<int>(frameSize);
    kvTraceSendResult(whole, frameSize, traceSource);
    lastSendFailed = !whole;
    if (whole)
        ++sentFrameCount;
    return whole;
}

bool KvProtoEngine::trySendPackageAndRecvResponse(uint8_t head, uint16_t cmd, uint32_t para,
                                                      uint16_t len, const uint8_t* data,
                                                      uint32_t sendtimeout, uint32_t recvtimeout,
                                                      QByteArray& out)
{
    if (!sendPackage(head, cmd, para, len, data, sendtimeout))
        return false;
    const Clock::time_point start = Clock::now();
    while (!hasExpired(start, recvtimeout)) {
        if (!canContinue())
            return false;
        if (takeResponseOrWait(cmd, para, 1, out, msLeft(start, recvtimeout)))
            return true;
    }
    return false;
}

void KvProtoEngine::traceAttempt(const char* trace, uint16_t cmd, uint32_t para, uint32_t len)
{
    if (debugOutputOn())
        qDebug("%s 0x%04X 0x%08X %u", trace, cmd, para, len);
}

template <typename Attempt>
bool KvProtoEngine::retryAttempts(const char* trace, uint16_t cmd, uint32_t para, uint32_t len,
                                      uint32_t flushCount, uint32_t sendtimeout, uint32_t maxretry,
                                      Attempt attempt)
{
    // The queue was cleared once, by the caller's expectReplies(): a late
    // answer to an earlier attempt may satisfy a later one.
    exchangeFailureText.clear();
    attemptsMade = 0;
    for (uint32_t i = 0; i < maxretry; ++i) {
        if (!canContinue())
            return false;
        traceAttempt(trace, cmd, para, len);
        lastSendFailed = false;
        ++attemptsMade;
        if (attempt())
            return true;
        // A cancelled or closed attempt ends here: no flush, no pause.
        if (!canContinue())
            return false;
        // Zero bytes make the printer drop a half-received frame.
        sendFillBytes(0x00, flushCount, sendtimeout);
        pauseUnlessStopped(KvProtoLimits::kRetryPauseMs);
    }
    const QString attempts = maxretry == 1 ? QStringLiteral("1 attempt") : QStringLiteral("%1 attempts").arg(maxretry);
    exchangeFailureText = lastSendFailed ? QStringLiteral("writing to the port failed after ") + attempts
                                         : QStringLiteral("no valid reply after ") + attempts;
    return false;
}

bool KvProtoEngine::sendPackageAndRecvResponse(uint8_t head, uint16_t cmd, uint32_t para,
                                                   uint16_t len, const uint8_t* data,
                                                   uint32_t sendtimeout, uint32_t recvtimeout,
                                                   QByteArray& out, uint32_t maxretry)
{
    expectReplies(cmd, para, para, 1);
    return retryAttempts("SendPackageAndRecvResponse", cmd, para, len, kFrameHeaderSize + len,
                         sendtimeout, maxretry, [&] {
                             return trySendPackageAndRecvResponse(head, cmd, para, len, data,
                                                                  sendtimeout, recvtimeout, out);
                         });
}

bool KvProtoEngine::collectReplies(uint16_t cmd, uint32_t recvtimeout, QByteArray& out)
{
    out.clear();
    const int count = static_cast<int>(expectedReplies.size());
    int next = 0;
    const Clock::time_point start = Clock::now();
    for (;;) {
        // One clock read a reply: the time left says whether time is up.
        const uint32_t left = msLeft(start, recvtimeout);
        if (left == 0 || next == count || !canContinue())
            break;
        // Replies are taken strictly in sending order; one that arrives early
        // waits in the queue until the earlier ones are in.
        const ExpectedReply expected = expectedReplies[static_cast<size_t>(next)];
        QByteArray reply;
        if (!takeResponseOrWait(cmd, expected.para, count - next, reply, left))
            continue;
        if (expected.wanted >= 0) {
            // A piece short of its bytes would shift everything after it.
            if (reply.size() < expected.wanted)
                return false;
            reply.truncate(expected.wanted);
        }
        out.append(reply);
        ++next;
    }
    return next == count;
}

bool KvProtoEngine::trySendDataWindow(uint8_t head, uint16_t cmd, uint32_t para, uint32_t len,
                                          const uint8_t* data, uint16_t pktsize,
                                          uint32_t sendtimeout, uint32_t recvtimeout,
                                          QByteArray& out)
{
    expectedReplies.clear();
    uint32_t offset = 0;
    while (offset < len && pktsize != 0 && canContinue()) {
        const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(len - offset, pktsize));
        if (!sendPackage(head, cmd, para + offset, piece, data + offset, sendtimeout))
            break;
        expectedReplies.push_back({para + offset, -1});
        offset += piece;
    }
    if (offset != len)
        return false;
    return collectReplies(cmd, recvtimeout, out);
}

template <typename Attempt>
bool KvProtoEngine::windowExchange(const char* trace, uint16_t cmd, uint32_t para, uint32_t len,
                                       uint32_t flushCount, uint32_t sendtimeout, uint32_t maxretry,
                                       Attempt attempt)
{
    if (windowObserver == nullptr)
        return retryAttempts(trace, cmd, para, len, flushCount, sendtimeout, maxretry, attempt);
    windowObserver->windowStarting();
    const auto started = std::chrono::steady_clock::now();
    const bool completed = retryAttempts(trace, cmd, para, len, flushCount, sendtimeout, maxretry, attempt);
    windowObserver->windowEnded(std::chrono::steady_clock::now() - started, completed, attemptsMade);
    return completed;
}

bool KvProtoEngine::sendDataWindow(uint8_t head, uint16_t cmd, uint32_t para, uint32_t len, const uint8_t* data,
                                       uint16_t pktsize, uint32_t sendtimeout, uint32_t recvtimeout, QByteArray& out,
                                       uint32_t maxretry)
{
    expectWindowReplies(cmd, para, len, pktsize);
    return windowExchange("SendData", cmd, para, len, kFrameHeaderSize + pktsize, sendtimeout, maxretry, [&] {
        return trySendDataWindow(head, cmd, para, len, data, pktsize, sendtimeout, recvtimeout, out);
    });
}

bool KvProtoEngine::tryRecvDataWindow(uint8_t head, uint16_t cmd, uint32_t para, uint32_t len,
                                          uint32_t sendtimeout, uint32_t recvtimeout,
                                          QByteArray& out)
{
    expectedReplies.clear();
    uint32_t offset = 0;
    while (offset < len && canContinue()) {
        const uint32_t piece = std::min(len - offset, KvProtoLimits::kReadPieceSize);
        // The request names no length: the printer answers with the memory
        // from that address.
        if (!sendPackage(head, cmd, para + offset, 0, nullptr, sendtimeout))
            break;
        expectedReplies.push_back({para + offset, static_cast<int>(piece)});
        offset += piece;
    }
    if (offset != len)
        return false;
    const bool complete = collectReplies(cmd, recvtimeout, out);
    if (static_cast<uint32_t>(out.size()) > len)
        out.truncate(static_cast<int>(len));
    return complete;
}

bool KvProtoEngine::recvDataWindow(uint8_t head, uint16_t cmd, uint32_t para, uint32_t len, uint32_t sendtimeout,
                                       uint32_t recvtimeout, QByteArray& out, uint32_t maxretry)
{
    expectWindowReplies(cmd, para, len, KvProtoLimits::kReadPieceSize);
    return windowExchange("RecvData", cmd, para, len, KvProtoLimits::kReadFlushSize, sendtimeout, maxretry, [&] {
        return tryRecvDataWindow(head, cmd, para, len, sendtimeout, recvtimeout, out);
    });
}

QString KvProtoEngine::usedTimeText(const QDateTime& start)
{
    return usedTimeText(start, QDateTime::currentDateTime());
}

QString KvProtoEngine::usedTimeText(const QDateTime& start, const QDateTime& now)
{
    const int32_t seconds = static_cast<int32_t>(start.msecsTo(now) / 1000);
    return QString::asprintf("Used Time %02d:%02d", seconds / 60, seconds % 60);
}

// The address list holds printer names as well as addresses. A name never
// reaches the channel's dotted-text conversion (which would make it the
// broadcast address); one that resolves to nothing leaves the port closed.
void KvProtoEngine::openPrinterAddress(const QByteArray& text, uint16_t port)
{
    std::string address;
    std::string why;
    if (!kvResolvePrinterAddress(text.constData(), &address, &why)) {
        qDebug() << "No IPv4 address for" << text;
        openFailureText = QString::fromLocal8Bit(why.c_str());
        return;
    }
    // Whatever the text was, the datagrams must reach one printer only: the
    // start of an update sent to a broadcast address would reach them all.
    const std::string notOnePrinter = kvNotOnePrinterReason(address);
    if (!notOnePrinter.empty()) {
        openFailureText = QStringLiteral("refused: ") + QString::fromStdString(notOnePrinter);
        return;
    }
    // Resolving may take long; a cancel meanwhile leaves the port closed.
    if (operationCancelled())
        return;
    if (auto* udp = dynamic_cast<KvUdpClientIO*>(udpChannel.get()))
        udp->open(static_cast<const char*>(nullptr), 0, address.c_str(), port);
}

KvIO* KvProtoEngine::channelFor(int portType) const
{
    switch (portType) {
    case PortCom:
        return serialChannel.get();
    case PortUsb:
        return usbChannel.get();
    case PortNet:
        return udpChannel.get();
    default:
        return nullptr;
    }
}

bool KvProtoEngine::openIO(const KvIOPortConfiguration& port)
{
    openFailureText.clear();
    KvIO* chosen = channelFor(port.type);
    if (chosen != nullptr) {
        io.store(chosen);
        if (auto* serial = dynamic_cast<KvComIO*>(chosen))
            serial->open(kvFieldBytes(port.com_name).constData(), port.com_baudrate, port.com_databits,
                         port.com_parity, port.com_stopbits, KvComIO::FlowNone);
        else if (chosen == usbChannel.get())
            chosen->open(kvFieldBytes(port.usb_path).constData());
        else
            openPrinterAddress(kvFieldBytes(port.net_ip), static_cast<uint16_t>(port.net_port & 0xFFFF));
    }
    KvIO* current = io.load();
    const bool opened = current != nullptr && current->isOpen();
    if (!opened && openFailureText.isEmpty()) {
        const std::string& systemReason = chosen != nullptr ? chosen->lastOpenError() : std::string();
        openFailureText = chosen == nullptr ? QStringLiteral("unknown port kind")
            : systemReason.empty()          ? QStringLiteral("the port could not be opened")
                                            : QString::fromLocal8Bit(systemReason.c_str());
    }
    return opened;
}

void KvProtoEngine::closeIO()
{
    if (KvIO* channel = io.load())
        channel->close();
}

bool KvProtoEngine::isChannelOpen()
{
    KvIO* channel = io.load();
    return channel != nullptr && channel->isOpen();
}

bool KvProtoEngine::sendRawByte(uint8_t byte, uint32_t timeoutMs)
{
    KvIO* channel = io.load();
    kvTraceRun(KvTraceDirection::Send, "raw", &byte, 1, traceSource);
    const bool sent = channel != nullptr && channel->write(&byte, 1, timeoutMs) == 1;
    kvTraceSendResult(sent, 1, traceSource);
    return sent;
}

bool KvProtoEngine::setLineRate(int rate)
{
    auto* serial = dynamic_cast<KvComIO*>(io.load());
    return serial != nullptr && serial->setBaudRate(rate);
}
