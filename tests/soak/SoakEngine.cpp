/*
 * Runs printer operations on the worker thread and gathers what each reports into one shared
 * outcome. Starting an operation resets that outcome and then emits a controller signal. Messages,
 * outcomes and finished signals come back queued, so they are delivered while this thread runs the
 * event loop in waitForMessage() or finish(). Direct connections beside them sample the channel on
 * the worker thread into two atomics, which are read when the finished signal is delivered. As the
 * outcome is shared, a start is followed by finish() before the next start.
 */
#include "SoakEngine.h"

#include "SoakSim.h"

#include <QDateTime>
#include <QTimer>

#include <cstring>

bool SoakOutcome::anyStartsWith(const QString& prefix) const
{
    for (const QString& message : messages)
        if (message.startsWith(prefix))
            return true;
    return false;
}

SoakApplication::SoakApplication()
{
    kvEnsureApplication();
}

SoakEngine::SoakEngine()
{
    // Queued connections copy their arguments between threads and need the types registered for
    // that, so this precedes connecting.
    kvRegisterMetaTypes();
    kvRegisterOutcomeMetaType();
    connectSignals();
}

SoakEngine::~SoakEngine() = default;

void SoakEngine::connectSignals()
{
    WorkObject* work = &controller.work;
    // A braced auto list needs one pointer type throughout; onReadFlashFinished, whose arguments
    // also bring the data read, is connected separately.
    const auto finishedSignals = {&WorkObject::onCommunicationTestFinished, &WorkObject::onStopAtBootFinished,
                                  &WorkObject::onUpdateProgramFinished, &WorkObject::onDownloadFontsFinished};
    // On the worker thread, as each finished signal leaves: is the port shut?
    // Connected first, so it has run before the queued copy below is posted.
    const auto checkClosed = [this] { closedAtFinish = !controller.work.engine().isChannelOpen(); };
    for (auto signal : finishedSignals)
        QObject::connect(work, signal, work, checkClosed, Qt::DirectConnection);
    QObject::connect(work, &WorkObject::onReadFlashFinished, work, checkClosed, Qt::DirectConnection);
    // On the worker thread too, at each message and step: is the port open?
    // "Open Port Success" leaves right after the port opened.
    const auto checkOpen = [this] {
        // Only raised here, never lowered: one sighting is enough, and a later message with the
        // port shut must not undo it. begin() lowers it for the next operation.
        if (controller.work.engine().isChannelOpen())
            openSeen = true;
    };
    QObject::connect(work, &WorkObject::onMessage, work, checkOpen, Qt::DirectConnection);
    QObject::connect(work, &WorkObject::onProgress, work, checkOpen, Qt::DirectConnection);

    // Queued into this thread, in the order the worker emitted them.
    QObject::connect(work, &WorkObject::onMessage, &receiver,
                     [this](QString message) { noteMessage(message); });
    QObject::connect(work, &WorkObject::onReadFlashFinished, &receiver,
                     [this](bool result, KvReadFlashParameters, QByteArray received) {
                         current.readResult = result;
                         current.readData = received;
                         noteFinished();
                     });
    for (auto signal : finishedSignals)
        QObject::connect(work, signal, &receiver, [this] { noteFinished(); });
    QObject::connect(work, &WorkObject::onOutcome, &receiver, [this](const KvOperationOutcome& outcome) {
        current.outcomes << outcome;
        current.outcomeBeforeFinished = !current.finished;
    });
}

void SoakEngine::noteFinished()
{
    current.finished = true;
    current.elapsedMs = QDateTime::currentMSecsSinceEpoch() - startedAtMs;
    // The direct slots ran on the worker before this call was posted, so both flags are already up
    // to date.
    current.portSeenOpen = openSeen.load();
    current.portClosedAtFinish = current.portSeenOpen && closedAtFinish.load();
    // Without a running loop this has no effect, and exec() forgets an earlier quit. Waiters
    // therefore test finished before they enter the loop.
    loop.quit();
}

void SoakEngine::noteMessage(const QString& message)
{
    current.messages << message;
    if (watch && !watchMatched && watch(message)) {
        watchMatched = true;
        loop.quit();
    }
}

void SoakEngine::runLoop(int limitMs)
{
    // The timer is local, so a wait that ends early destroys it and its timeout cannot cut a later
    // wait short. Nothing here tells why the loop ended; callers look at finished or watchMatched.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(limitMs);
    loop.exec();
}

bool SoakEngine::waitForMessage(const std::function<bool(const QString&)>& matches, int limitMs)
{
    watchMatched = false;
    // Messages delivered during an earlier wait count too, since they will not come again. None
    // can slip in between this scan and the loop, because delivery needs this thread's event loop.
    for (const QString& message : current.messages)
        watchMatched = watchMatched || matches(message);
    watch = matches;
    if (!watchMatched && !current.finished)
        runLoop(limitMs);
    // Dropped before returning: finish() runs the loop again later, when the predicate may refer
    // to locals of the caller that are gone.
    watch = nullptr;
    return watchMatched;
}

// Must come before the controller signal is emitted. The worker may open its port at once, and a
// reset after that could wipe out the sighting.
void SoakEngine::begin()
{
    current = SoakOutcome();
    openSeen = false;
    closedAtFinish = false;
    startedAtMs = QDateTime::currentMSecsSinceEpoch();
}

// Returns at once if the end was already delivered during waitForMessage(). A timeout ends the
// wait, not the operation, and leaves finished false. Time counts from begin(): after 300 ms in
// waitForMessage(), a finish(2000) that times out reports about 2300 ms.
SoakOutcome SoakEngine::finish(int limitMs)
{
    if (!current.finished)
        runLoop(limitMs);
    if (!current.finished)
        current.elapsedMs = QDateTime::currentMSecsSinceEpoch() - startedAtMs;
    return current;
}

SoakOutcome SoakEngine::communicationTest(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                                          int limitMs)
{
    begin();
    emit controller.doCommunicationTest(port, proto);
    return finish(limitMs);
}

void SoakEngine::startReadFlash(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                                const KvReadFlashParameters& read)
{
    begin();
    emit controller.doReadFlash(port, proto, read);
}

SoakOutcome SoakEngine::readFlash(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                                  const KvReadFlashParameters& read, int limitMs)
{
    startReadFlash(port, proto, read);
    return finish(limitMs);
}

void SoakEngine::startUpdate(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                             const QString& firmwareFile)
{
    KvUpdateProgramParameters update;
    update.ctrl_cmd = 0x2F;
    update.data_cmd = 0x2E;
    update.filename = firmwareFile;
    begin();
    emit controller.doUpdateProgram(port, proto, update);
}

SoakOutcome SoakEngine::update(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                               const QString& firmwareFile, int limitMs)
{
    startUpdate(port, proto, firmwareFile);
    return finish(limitMs);
}

SoakOutcome SoakEngine::fonts(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                              const QList<KvDownloadFontParameters>& files, int limitMs)
{
    begin();
    emit controller.doDownloadFonts(port, proto, files);
    return finish(limitMs);
}

SoakOutcome SoakEngine::stopAtBoot(const KvIOPortConfiguration& port, const KvProtoParameters& proto, int limitMs)
{
    begin();
    emit controller.doStopAtBoot(port, proto);
    return finish(limitMs);
}

void SoakEngine::start(const QString& operation, const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                       const QString& file, const KvReadFlashParameters& read)
{
    // startUpdate() and startReadFlash() call begin() themselves, so these two branches return
    // before the call below.
    if (operation == "update") {
        startUpdate(port, proto, file);
        return;
    }
    if (operation == "read") {
        startReadFlash(port, proto, read);
        return;
    }
    // Any name other than the four compared in this method ends up as a font download, not just
    // "fonts".
    begin();
    if (operation == "test")
        emit controller.doCommunicationTest(port, proto);
    else if (operation == "boot")
        emit controller.doStopAtBoot(port, proto);
    else
        emit controller.doDownloadFonts(port, proto, {KvDownloadFontParameters{0x2D, 0, file}});
}

namespace {

// Zeroes the whole record, so fields that a port builder leaves alone read as zero instead of
// leftover stack bytes.
KvIOPortConfiguration emptyPort()
{
    KvIOPortConfiguration port;
    std::memset(&port, 0, sizeof port);
    return port;
}

}  // namespace

KvIOPortConfiguration soakUdpPort(uint16_t udpPort)
{
    KvIOPortConfiguration port = emptyPort();
    port.type = PortNet;
    kvSetField(port.net_ip, QByteArray("127.0.0.1"));
    port.net_port = udpPort;
    kvSetField(port.name, QByteArray("127.0.0.1:") + QByteArray::number(udpPort));
    return port;
}

// Sets the speed and 8 data bits; the other line settings stay zero.
KvIOPortConfiguration soakComPort(const QString& path, int baudRate)
{
    KvIOPortConfiguration port = emptyPort();
    port.type = PortCom;
    kvSetField(port.com_name, path);
    kvSetField(port.name, path);
    port.com_baudrate = baudRate;
    port.com_databits = 8;
    return port;
}

KvIOPortConfiguration soakUsbPort(const QString& path)
{
    KvIOPortConfiguration port = emptyPort();
    port.type = PortUsb;
    kvSetField(port.usb_path, path);
    kvSetField(port.name, path);
    return port;
}

// The baud rate here is fixed and does not follow the one given to soakComPort(). A caller testing
// another speed has to change this field as well if the two are to agree.
KvProtoParameters soakProto(uint32_t pktcount, uint32_t pktsize, uint32_t recvtimeout, uint32_t maxretry,
                            bool checks)
{
    KvProtoParameters proto;
    std::memset(&proto, 0, sizeof proto);
    proto.baudrate = 115200;
    proto.head = 0xFEFF;
    proto.pktcount = pktcount;
    proto.pktsize = pktsize;
    proto.sendtimeout = 5000;
    proto.recvtimeout = recvtimeout;
    proto.maxretry = maxretry;
    proto.checksum = checks ? 1 : 0;
    return proto;
}
