#pragma once
// The engine in this process, driven as the window drives it: requests go
// out through WorkController's signals, messages and finished signals come
// back queued. Each call waits, in an event loop, for the operation's
// finished signal or for its limit.

#include "KvOperationOutcome.h"
#include "KvRecords.h"
#include "WorkController.h"

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

struct SoakOutcome {
    bool finished = false;  // the finished signal arrived within the limit
    qint64 elapsedMs = 0;
    QStringList messages;
    bool readResult = false;
    QByteArray readData;
    // Seen on the worker thread at one of the operation's messages or
    // progress steps: its channel was open then.
    bool portSeenOpen = false;
    // The channel was seen open during the operation, and seen on the worker
    // thread as the finished signal left, it was closed again by then. A
    // port that never opened does not count as closed.
    bool portClosedAtFinish = false;
    // Every outcome the operation reported (exactly one is expected), and
    // whether each came before the finished signal.
    QList<KvOperationOutcome> outcomes;
    bool outcomeBeforeFinished = false;

    bool contains(const QString& text) const { return messages.contains(text); }
    bool anyStartsWith(const QString& prefix) const;
    QString last() const { return messages.isEmpty() ? QString() : messages.last(); }
};

// Constructed before the engine's members: their event loop needs the
// application object.
struct SoakApplication {
    SoakApplication();
};

class SoakEngine : private SoakApplication {
public:
    SoakEngine();
    ~SoakEngine();
    SoakEngine(const SoakEngine&) = delete;
    SoakEngine& operator=(const SoakEngine&) = delete;

    SoakOutcome communicationTest(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                                  int limitMs);
    SoakOutcome readFlash(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                          const KvReadFlashParameters& read, int limitMs);
    SoakOutcome update(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                       const QString& firmwareFile, int limitMs);
    SoakOutcome fonts(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                      const QList<KvDownloadFontParameters>& files, int limitMs);
    SoakOutcome stopAtBoot(const KvIOPortConfiguration& port, const KvProtoParameters& proto, int limitMs);

    // Start an operation of any kind ("test", "boot", "read", "update",
    // "fonts") and return at once; finish() waits for its end.
    void start(const QString& operation, const KvIOPortConfiguration& port, const KvProtoParameters& proto,
               const QString& file, const KvReadFlashParameters& read);

    // Start an operation and return at once; finish() waits for its end.
    void startUpdate(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                     const QString& firmwareFile);
    void startReadFlash(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                        const KvReadFlashParameters& read);
    SoakOutcome finish(int limitMs);
    // Waits until a message of the running operation matches (true), or its
    // end or the limit comes first (false).
    bool waitForMessage(const std::function<bool(const QString&)>& matches, int limitMs);
    // Messages of the operation started last, so far.
    const QStringList& messagesSoFar() const { return current.messages; }

    WorkObject& work() { return controller.work; }

private:
    void begin();
    void connectSignals();
    void noteFinished();
    void noteMessage(const QString& message);
    void runLoop(int limitMs);

    WorkController controller;
    QObject receiver;
    QEventLoop loop;
    SoakOutcome current;
    qint64 startedAtMs = 0;
    std::atomic<bool> openSeen{false};
    std::atomic<bool> closedAtFinish{false};
    std::function<bool(const QString&)> watch;
    bool watchMatched = false;
};

KvIOPortConfiguration soakUdpPort(uint16_t port);
KvIOPortConfiguration soakComPort(const QString& path, int baudRate);
KvIOPortConfiguration soakUsbPort(const QString& path);
KvProtoParameters soakProto(uint32_t pktcount, uint32_t pktsize, uint32_t recvtimeout, uint32_t maxretry,
                            bool checks);
