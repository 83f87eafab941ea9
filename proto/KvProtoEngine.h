#pragma once
// The protocol engine under every printer operation: holds one channel per
// port kind, turns received bytes into queued packets, and runs the
// exchanges (request and response, windowed bulk send and receive) with
// retries, zero-byte flushes and pauses.
//
// The worker thread receives itself, on every channel: the collect loops
// and the pauses wait in the channel's receive with a deadline, and what
// comes goes through the parser into the queue on the same thread. Waiting
// never polls; cancel() interrupts the receive, and a close from another
// thread ends it, at once.

#include "KvIO.h"
#include "KvProtoFrame.h"
#include "KvRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Every fixed time and size of the protocol, in one place (times in ms).
namespace KvProtoLimits {
constexpr uint32_t kRetryPauseMs = 100;           // after each failed attempt
constexpr uint32_t kBootByteWriteTimeoutMs = 1000;
constexpr uint32_t kBootBytePaceMs = 1;           // between two "a" bytes
constexpr int32_t kBootAnswerRun = 10;            // more consecutive "a" than this: caught
constexpr uint8_t kBootByte = 0x61;
constexpr uint32_t kReadPieceSize = 256;          // bytes per read request
constexpr uint32_t kReadFlushSize = kFrameHeaderSize;
// The receive queue holds this many windows of the running exchange, and
// never fewer packets than kMinQueuedPackets.
constexpr int kQueuedWindows = 4;
constexpr int kMinQueuedPackets = 64;
}

// Told when each window of a transfer starts and how long it took, from
// its first send to its last reply (retries included), with the attempts it
// made; for a benchmark. Called on the worker thread.
class KvWindowObserver {
public:
    virtual ~KvWindowObserver() = default;
    virtual void windowStarting() {}
    virtual void windowEnded(std::chrono::nanoseconds took, bool completed, uint32_t attempts) = 0;
};

class KvProtoEngine {
public:
    KvProtoEngine();
    ~KvProtoEngine();
    KvProtoEngine(const KvProtoEngine&) = delete;
    KvProtoEngine& operator=(const KvProtoEngine&) = delete;

    // Ends the running operation and every one already requested: clears
    // the run flag and interrupts the worker's wait, so the operation stops
    // at once, and the cancel sticks even if the operation is still opening
    // its port or has not started yet.
    void cancel();
    // Counts a request on its way to the worker (the controller calls it as
    // each request is emitted), so that a cancel also reaches it.
    void noteRequest();
    // True when cancel() was called since the current operation was requested.
    bool operationCancelled() const;

    // Receive entry: every byte the channel brings goes through it, on the
    // worker thread.
    void parseReceivedData(const uint8_t* data, uint32_t length);
    // Starts receiving afresh: an empty parser (checking the data's sums
    // when checksumsOn), no "a" run, an empty queue.
    void resetReceiving(bool checksumsOn);
    // The run of "a" at the end of what was received.
    int32_t bootAnswerRun() const { return consecutiveACount.load(std::memory_order_relaxed); }

    // The replies the exchange starting now waits for: command cmd, and
    // parameters from firstPara to lastPara, `replies` of them. Clears the
    // queue and bounds it to a few such windows: once it is full, the
    // oldest packet that matches none of them is dropped (the oldest of all
    // when every one matches), so a printer or a spoofing host that floods
    // the port cannot make it grow.
    void expectReplies(uint16_t cmd, uint32_t firstPara, uint32_t lastPara, uint32_t replies);
    // Packets dropped from a full queue since construction.
    uint64_t droppedPackageCount();
    // Names the printer in every packet trace line, for a program that
    // drives several at once. Set before the first request reaches the
    // worker; empty (the default) for none.
    void setTraceSource(const QString& source);
    // Set before the first request reaches the worker; null for none.
    void setWindowObserver(KvWindowObserver* observer) { windowObserver = observer; }

    // Queue operations.
    void clearReceivedPackages();
    int receivedPackageCount();
    // The queued packets in arrival order, copied.
    QVector<KvProtoPackage> receivedPackageList();
    bool takeResponse(uint16_t cmd, uint32_t para, QByteArray& out);

    // The standard check before every step: a channel, open, running and
    // not cancelled.
    bool canContinue();

    bool sendFillBytes(uint8_t value, uint32_t count, uint32_t sendtimeout);
    bool sendPackage(uint8_t head, uint16_t cmd, uint32_t para, uint16_t len, const uint8_t* data,
                     uint32_t sendtimeout);
    bool trySendPackageAndRecvResponse(uint8_t head, uint16_t cmd, uint32_t para, uint16_t len,
                                       const uint8_t* data, uint32_t sendtimeout,
                                       uint32_t recvtimeout, QByteArray& out);
    bool sendPackageAndRecvResponse(uint8_t head, uint16_t cmd, uint32_t para, uint16_t len,
                                    const uint8_t* data, uint32_t sendtimeout, uint32_t recvtimeout,
                                    QByteArray& out, uint32_t maxretry);
    bool trySendDataWindow(uint8_t head, uint16_t cmd, uint32_t para, uint32_t len,
                           const uint8_t* data, uint16_t pktsize, uint32_t sendtimeout,
                           uint32_t recvtimeout, QByteArray& out);
    bool sendDataWindow(uint8_t head, uint16_t cmd, uint32_t para, uint32_t len, const uint8_t* data,
                        uint16_t pktsize, uint32_t sendtimeout, uint32_t recvtimeout, QByteArray& out,
                        uint32_t maxretry);
    bool tryRecvDataWindow(uint8_t head, uint16_t cmd, uint32_t para, uint32_t len,
                           uint32_t sendtimeout, uint32_t recvtimeout, QByteArray& out);
    bool recvDataWindow(uint8_t head, uint16_t cmd, uint32_t para, uint32_t len, uint32_t sendtimeout,
                        uint32_t recvtimeout, QByteArray& out, uint32_t maxretry);

    static QString usedTimeText(const QDateTime& start);
    static QString usedTimeText(const QDateTime& start, const QDateTime& now);

    // Port selection and wiring; true when the chosen channel is open.
    bool openIO(const KvIOPortConfiguration& port);
    // Closes the current channel; safe from any thread.
    void closeIO();
    bool isChannelOpen();

    // The run flag: set while an operation runs and nobody cancelled it.
    bool isRunning() const { return running.load(); }
    // Writes one byte as it is, outside any frame (the boot "a"), traced;
    // false when it did not go out whole in time.
    bool sendRawByte(uint8_t byte, uint32_t timeoutMs);
    // Sets the serial port's rate; false on any other channel.
    bool setLineRate(int rate);
    // Waits ms, ending early on cancel or close; what arrives meanwhile is
    // received into the queue.
    void pauseUnlessStopped(uint32_t ms);
    // Waits ms with no port open (a printer that restarts); false, at once,
    // when a cancel covers the operation.
    bool waitUnlessCancelled(uint32_t ms);
    // Starts the next operation's run: the run flag is set unless a cancel
    // already covers it.
    void startOperationRun();
    // Why the last openIO failed, in words for the operator.
    QString openFailure() const { return openFailureText; }
    // Why the last exchange with retries failed when the port stayed open
    // and nobody cancelled ("no valid reply after 20 attempts").
    QString exchangeFailure() const { return exchangeFailureText; }
    // Frames written whole to the channel since construction.
    uint64_t framesSent() const { return sentFrameCount; }
    // Takes the reply when at least minQueued packets are queued and one
    // matches; otherwise receives until a cancel, a close, or the queue's
    // reaching minQueued (or one more packet, when enough are queued but
    // none matches), or until waitMs pass.
    bool takeResponseOrWait(uint16_t cmd, uint32_t para, int minQueued, QByteArray& out,
                            uint32_t waitMs);

private:
    // The current channel, one of the engine's three; atomic because the
    // controller closes it from the GUI thread while the worker may be
    // switching it.
    std::atomic<KvIO*> io{nullptr};
    KvProtoParser parser;
    // The "a" run at the end of the input; written on the worker thread.
    std::atomic<int32_t> consecutiveACount{0};
    std::atomic<bool> running{false};

    // What the trace lines name this worker's printer by; see setTraceSource.
    QString traceSource;

    // One reply a window still waits for. A read piece must carry `wanted`
    // bytes; an acknowledgement (wanted < 0) may carry anything.
    struct ExpectedReply {
        uint32_t para;
        int wanted;
    };

    // The read callback installed on every channel.
    static void parseReceivedData(const uint8_t* data, int32_t length, void* userData);
    void openPrinterAddress(const QByteArray& text, uint16_t port);
    bool takeLocked(uint16_t cmd, uint32_t para, QByteArray& out);
    // Collects the replies of expectedReplies, in their order.
    bool collectReplies(uint16_t cmd, uint32_t recvtimeout, QByteArray& out);
    // Receives until `pieces` more pieces of input have come or waitMs pass.
    void receiveOnWorker(int pieces, uint32_t waitMs);
    template <typename Attempt>
    bool windowExchange(const char* trace, uint16_t cmd, uint32_t para, uint32_t len, uint32_t flushCount,
                        uint32_t sendtimeout, uint32_t maxretry, Attempt attempt);
    template <typename Attempt>
    bool retryAttempts(const char* trace, uint16_t cmd, uint32_t para, uint32_t len,
                       uint32_t flushCount, uint32_t sendtimeout, uint32_t maxretry,
                       Attempt attempt);
    void traceReceivedFrame();
    void traceAttempt(const char* trace, uint16_t cmd, uint32_t para, uint32_t len);
    void traceBytesBeforeFrame(const uint8_t* bytes, uint32_t count);
    void traceDamagedFrame(KvParseEvent event);
    void queueCompletedFrame();
    // Under packageMutex, with the queue one past its bound.
    KvProtoPackage dropQueuedPackageLocked();
    KvIO* channelFor(int portType) const;
    void traceDroppedPackage(const KvProtoPackage& package);
    // The UDP channel's report of a datagram from the printer too long to
    // take, on the thread that received it.
    static void traceOversizedDatagram(int32_t length, void* userData);
    // expectReplies() for a window of len bytes from para in pieces of
    // pieceSize, each answered once.
    void expectWindowReplies(uint16_t cmd, uint32_t para, uint32_t len, uint32_t pieceSize);
    bool isExpectedLocked(const KvProtoPackage& package) const;

    std::atomic<uint64_t> operationsRequested{0};
    std::atomic<uint64_t> operationIndex{0};
    std::atomic<uint64_t> cancelledThrough{0};
    // What waitUnlessCancelled() sleeps on; cancel() wakes it.
    std::mutex cancelWaitMutex;
    std::condition_variable cancelWait;
    QString openFailureText;
    QString exchangeFailureText;
    bool lastSendFailed = false;
    uint64_t sentFrameCount = 0;
    // The most packets the queue reserves room for ahead of time.
    static constexpr int kMostReservedPackets = 4096;
    // One channel for each kind of port, made once (kvMakeChannel) and kept
    // for the engine's life: the controller may close the current one from
    // another thread at any time.
    std::unique_ptr<KvIO> serialChannel;
    std::unique_ptr<KvIO> usbChannel;
    std::unique_ptr<KvIO> udpChannel;
    // Reserved for a few windows when an exchange starts, so that queueing
    // and taking replies allocate nothing. Under packageMutex.
    QVector<KvProtoPackage> receivedPackages;
    QMutex packageMutex;
    // What the running exchange waits for, and the queue's bound. Under
    // packageMutex.
    struct ReplyScope {
        uint16_t cmd = 0;
        uint64_t firstPara = 1;  // an empty range until an exchange starts
        uint64_t lastPara = 0;
        int queueBound = KvProtoLimits::kMinQueuedPackets;
    };
    ReplyScope replyScope;
    uint64_t droppedPackages = 0;
    // The frame being sent, kept between sends so a window costs no
    // allocation per packet. Worker thread only.
    std::vector<uint8_t> frameBuffer;
    // The replies the window being collected waits for, kept between
    // windows for the same reason. Worker thread only.
    std::vector<ExpectedReply> expectedReplies;
    // Attempts the last retryAttempts() made. Worker thread only.
    uint32_t attemptsMade = 0;
    KvWindowObserver* windowObserver = nullptr;
};
