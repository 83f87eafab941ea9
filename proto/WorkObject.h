#pragma once
// The printer operations, run one at a time on the worker thread. Requests
// arrive as queued calls of the operation slots, or as one request value
// (doOperation); progress and results leave through the signals, in the
// order the window expects them. The operations hold the protocol engine
// they run on (KvProtoEngine) rather than being one.

#include "KvAddressResolver.h"
#include "KvOperationOutcome.h"
#include "KvOperationRequest.h"
#include "KvProgressPacer.h"
#include "KvProtoEngine.h"
#include "KvRecords.h"
#include "KvTargetLock.h"
#include "KvTransferFileCache.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <cstdint>
#include <memory>

// What an identification text names its packet size after, in any case.
constexpr char kPacketSizeMarker[] = "PaketSize:";

class WorkObject : public QObject {
    Q_OBJECT

public:
    explicit WorkObject(QObject* parent = nullptr);
    ~WorkObject() override;

    // The identification text of a 0x20 answer: its data up to the first zero.
    static QString identificationText(const QByteArray& answer);
    // The size after "PaketSize:" (any case) in an identification text:
    // -1 without the marker, 0 when what follows is not a decimal number.
    static int packetSizeFromIdentification(const QString& text);
    // A firmware or font file read whole: an empty text, or why it was not
    // ("fw.bin is empty"). Only a regular file is read (a pipe or a device
    // could be endless), and only when every byte its size promises came and
    // nothing changed meanwhile; its length must fit a transfer's 32 bits.
    static QString readTransferFile(const QString& filename, QByteArray& content);

    // Image and font files from here on come from the cache, which many
    // workers share; without one each operation reads its files itself.
    // Set before the first request reaches the worker.
    void shareTransferFiles(std::shared_ptr<KvTransferFileCache> cache);
    // A network printer's name is looked up with this instead of the
    // system's resolver. Set before the first request reaches the worker.
    void setNameLookup(KvNameLookup lookup);

    // The protocol engine the operations run on; its own state is its own.
    KvProtoEngine& engine() { return protocolEngine; }

    // The engine's cancel, which also ends the wait for a name lookup at
    // once (the lookup itself cannot be stopped).
    void cancel();
    // Counts a request on its way to the worker, so that a cancel reaches it.
    void noteRequest() { protocolEngine.noteRequest(); }
    // Names the printer in every packet trace line; before the first request.
    void setTraceSource(const QString& source) { protocolEngine.setTraceSource(source); }
    // Closes the port of the operation under way; safe from any thread.
    void closeIO() { protocolEngine.closeIO(); }
    // Ends the wait for a name lookup under way, for good: an owner that
    // joins the worker thread calls it first.
    void endNameLookup() { nameLookupWait.abandon(); }
    // Any thread: a request for runQueuedRequest() to take, in order.
    void queueRequest(const KvOperationRequest& request);
    // On the worker: runs the oldest queued request.
    Q_INVOKABLE void runQueuedRequest();

signals:
    void onMessage(QString msg);
    void onCommunicationTestFinished();
    void onStopAtBootFinished();
    void onReadFlashFinished(bool result, KvReadFlashParameters kvReadPara, QByteArray received);
    void onUpdateProgramFinished();
    void onDownloadFontsFinished();
    // Bytes done of the bulk transfer running now (a read, an image, one
    // font file), beside each percentage text and once more when it is
    // complete (done == total); the texts stay as they are.
    void onProgress(quint32 done, quint32 total);
    // How the operation ended: once per operation, just before its finished
    // signal. The fronts take success, failure and their reasons from here.
    void onOutcome(KvOperationOutcome outcome);
    // Stop at boot has started sending and waits for the printer to be
    // switched off and on: once per operation, after its "Sending a...".
    void onWaitingForPowerCycle();
    // A request that identifies first: the printer answered, and the
    // operation follows in the same session.
    void onIdentified(QString printer);
    void onApplyFinished();
    // An apply's image is in and the printer restarts: the apply waits for
    // it to answer again. Once per such wait.
    void onWaitingForRestart();

public slots:
    // Runs one request: its operation's slot, with the identification
    // first when asked for. Ends with onOutcome and the operation's finished
    // signal.
    void doOperation(KvOperationRequest request);
    void doOpenPort(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara);
    void doCommunicationTest(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara);
    void doStopAtBoot(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara);
    bool doChangeBaudrate(uint8_t sendhead, uint32_t sendtimeout, uint32_t recvtimeout,
                          uint32_t baudrate);
    QByteArray doRecvData(uint8_t sendhead, uint16_t cmd, uint32_t para, uint32_t data_length,
                          uint32_t pktcount, uint32_t pktsendtimeout, uint32_t pktrecvtimeout,
                          uint32_t pktmaxretry);
    void doReadFlash(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara,
                     KvReadFlashParameters kvReadPara);
    bool doSendData(uint8_t sendhead, uint16_t cmd, uint32_t para, uint32_t data_length,
                    uint8_t* data_buffer, uint16_t pktsize, uint32_t pktcount,
                    uint32_t pktsendtimeout, uint32_t pktrecvtimeout, uint32_t pktmaxretry);
    void doUpdateProgram(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara,
                         KvUpdateProgramParameters kvUpdatePara);
    int doGetPacketSize(uint8_t sendhead, uint32_t sendtimeout, uint32_t recvtimeout);
    void doDownloadFonts(KvIOPortConfiguration kvPortPara, KvProtoParameters inProtoPara,
                         QList<KvDownloadFontParameters> kvDownloadParaList);
    // A package: identify, let the request's judgement decide, write the
    // image and confirm it after the printer's restart, write the fonts and
    // read them back when asked; all in one session under one lock.
    void doApplyPackage(KvOperationRequest request);

private:
    // The outcome of the operation that runs now.
    void beginOutcome(KvOperation operation, const KvIOPortConfiguration& port);
    // The operation ended without its work done at `stage`: cancelled when
    // the operator cancelled it, otherwise failed for `reason`, or, when none
    // is given, for what the engine knows (the port closed, no reply).
    void failAt(KvOutcomeStage stage, const QString& reason = QString());
    void succeed();
    // Fails the operation before anything was sent, for its own reason; false.
    bool refuse(KvOutcomeStage stage, const QString& reason);
    void reportOutcome();
    // Looks a network printer's name up, takes the printer's lock by the
    // address it names, opens the port and identifies the printer when the
    // request asked for that; false with the outcome set when any of it
    // failed or the operation was cancelled meanwhile.
    bool openForOperation(const KvIOPortConfiguration& port, const KvProtoParameters& proto);
    // The record with a network printer's name looked up (on this, the
    // worker's thread); false with the outcome failed at the open when it
    // names no printer. A record that has no name of its own is named by
    // the address from here on.
    bool lookUpPrinter(KvIOPortConfiguration* port);
    // The identification that opens a request's session; false with the
    // outcome failed when the printer did not answer.
    bool identifyInSession(const KvProtoParameters& proto);
    // Takes the printer's lock for the operation; false with the outcome
    // failed at the open when another operation holds it or the lock cannot
    // be taken (its folder is missing or unsafe).
    bool lockTarget(const KvIOPortConfiguration& port);
    void releaseTarget();
    bool readOperationFile(const QString& filename, QByteArray& content);
    // False, with the outcome refused, when length bytes from address would
    // run past the 32-bit address space (and wrap to address 0).
    bool fitsAddressSpace(uint32_t address, uint64_t length);
    bool readCanBeHeld(uint32_t length);
    // False, with the outcome refused, when a packet of the request's size
    // cannot travel in one datagram to a network printer.
    bool packetFitsPort(const KvIOPortConfiguration& port, uint32_t packetSize);
    bool readFontFiles(const QList<KvDownloadFontParameters>& list, QList<QByteArray>& contents);
    // The update's finish request; false with the outcome set when it was
    // never sent. Not acknowledged is a warning: the printer may restart.
    bool sendUpdateFinish(uint8_t head, const KvProtoParameters& proto,
                          const KvUpdateProgramParameters& update);
    void reportProgress(quint32 done, quint32 total);
    // A step before the next window: counted in the outcome, and shown (its
    // byte counts and percentage text) when the pacer lets it through.
    void reportProgressStep(KvProgressPacer& pacer, quint32 done, quint32 total, bool lastStep);

    bool isPortOpen();
    bool sendBootBytesUntilAnswered();
    // The serial rate switch of the bulk operations, up before and back after.
    static bool needsBaudrateSwitch(const KvIOPortConfiguration& port,
                                    const KvProtoParameters& proto);
    bool switchBaudrateUp(const KvIOPortConfiguration& port, const KvProtoParameters& proto);
    // Back to the start rate after the work is done; a failure is a warning
    // of the outcome, not a failure of the work.
    void switchBaudrateBack(const KvIOPortConfiguration& port, const KvProtoParameters& proto);
    bool identify(uint8_t sendhead, uint32_t sendtimeout, uint32_t recvtimeout, uint32_t maxretry,
                  QByteArray& answer);
    void reportUnreadableFile(const QString& filename);
    // The 0x20 exchange alone: true with the printer's answer.
    bool askIdentification(const KvProtoParameters& proto, uint32_t attempts, QByteArray& answer);
    // Start, image and finish of an update on the open port, from the rate
    // switch on; false with the outcome set.
    bool sendImage(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                   const KvUpdateProgramParameters& update, const QByteArray& image);
    // The packet size of font downloads: a USB printer's own where it names
    // one and the request kept the default.
    uint32_t fontPacketSize(const KvIOPortConfiguration& port, const KvProtoParameters& proto);
    // Every font file in turn, at the current rate; false with the outcome set.
    bool sendFontFiles(const KvProtoParameters& proto, uint32_t packetSize,
                       const QList<KvDownloadFontParameters>& list, const QList<QByteArray>& contents);
    bool readApplyFiles(const KvOperationRequest& request, QByteArray* image, QList<QByteArray>* fonts);
    // False, with the outcome failed, when a file read to be sent is no
    // longer the one its package was checked with.
    bool filesAsPackaged(const QStringList& expectedSha256);
    void runApply(const KvOperationRequest& request, const QByteArray& image, const QList<QByteArray>& fonts);
    // The decision made on the identification: false when the apply ends
    // there (refused, unchanged or only checked), with its outcome.
    bool applyDecidedToWrite(const KvOperationRequest& request);
    bool writeAndConfirmImage(const KvOperationRequest& request, const QByteArray& image);
    bool writeAndVerifyFonts(const KvOperationRequest& request, const QList<QByteArray>& contents);
    // Waits for the printer's restart after its image and identifies it
    // again; false with the outcome failed at confirm (or cancelled).
    bool confirmRestart(const KvOperationRequest& request);
    // One look at a restarting printer: the port opened again and one
    // identification asked. False, the port closed, without an answer.
    bool identifyAfterRestart(const KvProtoParameters& proto, QString* identification);
    bool fontsReadBackAsWritten(const KvOperationRequest& request, const QList<QByteArray>& contents);

    KvProtoEngine protocolEngine;
    KvOperationOutcome outcome;
    bool insideOperation = false;
    // Held from the port's opening to the operation's outcome. Taken and
    // given back on the worker thread, but the object may end on another
    // one: an atomic hand-over, so neither side reads what the other wrote
    // without an order between them.
    std::atomic<KvTargetLock*> targetLock{nullptr};
    std::shared_ptr<KvTransferFileCache> fileCache;
    // Why the last rate change failed, for the outcome.
    QString baudrateFailure;
    KvNameLookup nameLookup;
    KvNameLookupWait nameLookupWait;
    // Set by doOperation for the request it runs.
    bool identifyFirst = false;
    // The port of the session under way as it was opened, its printer's
    // name looked up: an apply opens it again after the printer's restart.
    KvIOPortConfiguration sessionPort{};
    std::mutex queuedRequestsMutex;
    std::deque<KvOperationRequest> queuedRequests;
};
