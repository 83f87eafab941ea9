/*
 * Carries out the printer operations: test, boot stop, flash read, program update, font download
 * and package apply. Each one starts with beginOutcome(), checks the request and its files, then
 * looks up, locks and opens the printer in openForOperation(), exchanges frames through
 * protocolEngine, closes the port and ends with reportOutcome() followed by its finished signal.
 * The steps share `outcome`: the checks before the transfer and the apply's stages fill in stage
 * and reason themselves and return false, so the operation just unwinds. Transfers advance a
 * window at a time and ask the engine before each window whether they may go on, which is how a
 * Cancel takes hold.
 */
#include "WorkObject.h"

#include "KvNumberText.h"
#include "KvPacketTrace.h"
#include "KvProgressPacer.h"
#include "WorkController.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

constexpr uint16_t kCmdIdentify = 0x20;
constexpr uint16_t kCmdChangeBaudrate = 0x2B;
constexpr char kIdentifyRequest[] = "DEVICE??";
constexpr uint16_t kIdentifyRequestLength = sizeof kIdentifyRequest - 1;  // no terminating zero
// Start and finish of an update travel under the same ctrl_cmd and differ in this parameter alone.
constexpr uint32_t kUpdateStartPara = 0;
constexpr uint32_t kUpdateFinishPara = 0xFFFFFFFF;
// A pktsize of exactly this value lets fontPacketSize() take the size a USB printer names instead;
// another value is kept.
constexpr uint32_t kDefaultPacketSize = 256;
// A transfer names its length in 32 bits.
constexpr qint64 kMaxTransferFileSize = 0xFFFFFFFFLL;
// One past the last 32-bit address, so it needs 64 bits. A transfer that ends exactly here still
// fits.
constexpr uint64_t kAddressSpaceSize = 0x100000000ULL;
// The most a byte array holds; a longer read could never be assembled.
constexpr uint32_t kMaxReadLength = static_cast<uint32_t>(std::numeric_limits<int>::max()) - 4096;

uint8_t headByte(const KvProtoParameters& proto)
{
    // The low eight bits are what goes into the frame's single head byte.
    return static_cast<uint8_t>(proto.head & 0xFF);
}

// Needs a total above zero. Both transfer loops see to that: with a length of 0 they finish before
// their first progress step. 64 of 256 gives "25.00%"; the product is a double, so large counts do
// not overflow.
QString progressText(uint32_t done, uint32_t total)
{
    return QString::asprintf("%.2f%%", done * 100.0 / total);
}

}  // namespace

// The system's lookup serves until setNameLookup() puts another in its place.
WorkObject::WorkObject(QObject* parent) : QObject(parent), nameLookup(kvLookUpPrinterAddress) {}

WorkObject::~WorkObject()
{
    // Frees a lock that is still held when the object goes; with none held this deletes a null
    // pointer, which does nothing.
    releaseTarget();
}

QString WorkObject::identificationText(const QByteArray& answer)
{
    // The answer may be padded after a zero byte: "AB\0\0" becomes "AB". Without a zero the whole
    // answer is the text.
    const int zero = answer.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? answer : answer.left(zero));
}

// Gives -1 when the marker is absent. Otherwise the rest of the text after the marker must be one
// decimal number: toInt() yields 0 for anything else, such as "512;". Callers therefore take every
// value below 1 as "no size named".
int WorkObject::packetSizeFromIdentification(const QString& text)
{
    const QString marker = QString::fromLatin1(kPacketSizeMarker);
    const int at = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return -1;
    return text.mid(at + marker.size()).toInt(nullptr, 10);
}

namespace {

// Reads exactly size bytes into content; false on a read error or an end
// before them.
bool readExactly(QFile& file, qint64 size, QByteArray& content)
{
    // The cast keeps the whole size because readTransferFile() has already turned away sizes above
    // kMaxReadLength, which lies below the int range.
    content.resize(static_cast<int>(size));
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(content.data() + got, size - got);
        // A read may deliver less than asked, so the loop goes on from got; 0 is the end of the
        // file and a negative count an error.
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// Catches a file replaced or rewritten during the read, also when its length stayed the same, by
// way of the modification time. A second QFileInfo is made because the first may answer from its
// cache.
bool unchangedSince(const QFileInfo& before, const QString& filename)
{
    const QFileInfo after(filename);
    return after.size() == before.size() && after.lastModified() == before.lastModified();
}

// A file's bytes for doSendData, which only reads them. The bytes are shared
// with the run's file cache: data() would copy the whole file first.
uint8_t* bytesToSend(const QByteArray& bytes)
{
    // The pointer holds only as long as the array lives unchanged, so the caller keeps the array
    // until the transfer is over.
    return reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.constData()));
}

}  // namespace

// Returns an empty text on success, otherwise the problem for the user. With a problem content is
// left empty, so a caller cannot send half a file. KvTransferFileCache stores both results, which
// means that a failure, too, is remembered for the run.
QString WorkObject::readTransferFile(const QString& filename, QByteArray& content)
{
    content.clear();
    const QFileInfo info(filename);
    if (!info.exists())
        return filename + QStringLiteral(": no such file");
    if (info.isDir())
        return filename + QStringLiteral(": a folder, not a file");
    // Looked at before the open: opening a pipe would wait for its writer.
    if (!info.isFile())
        return filename + QStringLiteral(" is not a regular file");
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        return filename + QStringLiteral(": cannot be read: ") + file.errorString();
    // Something else may have taken the name since it was looked at.
    if (file.isSequential())
        return filename + QStringLiteral(" is not a regular file");
    const qint64 size = file.size();
    if (size == 0)
        return filename + QStringLiteral(" is empty");
    // Refused before reading: a length that does not fit 32 bits would be
    // cut short on the wire.
    if (size > kMaxTransferFileSize)
        return filename + QStringLiteral(": larger than a transfer can carry (4 GiB - 1 byte)");
    // The tighter of the two limits: the bytes must fit one QByteArray. The check above just gives
    // files past 32 bits a message of their own.
    if (size > static_cast<qint64>(kMaxReadLength))
        return filename + QStringLiteral(": larger than this program can hold (2 GiB)");
    // One more byte is asked for after the expected size. A file that grew from 1000 to 1001 bytes
    // since size() gives 1 here instead of 0 and counts as changed.
    char beyond = 0;
    const bool whole = readExactly(file, size, content) && file.read(&beyond, 1) == 0;
    if (!whole || !unchangedSince(info, filename)) {
        content.clear();
        return filename + QStringLiteral(" changed while it was read");
    }
    return QString();
}

// For requests turned down before the port opens. Unlike failAt() it does not ask about a Cancel
// or the port, so the given reason stands. The fixed false lets a check end with "return
// refuse(...)".
bool WorkObject::refuse(KvOutcomeStage stage, const QString& reason)
{
    outcome.result = KvOutcomeResult::Failed;
    outcome.stage = stage;
    outcome.reason = reason;
    return false;
}

// The sum is formed in 64 bits, where it cannot wrap. 256 bytes from 0xFFFFFF00 give exactly
// 0x100000000 and pass; 257 bytes are refused.
bool WorkObject::fitsAddressSpace(uint32_t address, uint64_t length)
{
    // Addresses are 32 bits: a transfer past the top would wrap to address 0.
    if (static_cast<uint64_t>(address) + length <= kAddressSpaceSize)
        return true;
    return refuse(KvOutcomeStage::Request, QStringLiteral("refused: %1 bytes from %2 run past the last address 0xFFFFFFFF")
                                               .arg(length)
                                               .arg(kvAddressText(address)));
}

// doRecvData() has the same limit but answers it with an empty array; checking here first gives
// the user a reason and leaves the port unopened.
bool WorkObject::readCanBeHeld(uint32_t length)
{
    if (length <= kMaxReadLength)
        return true;
    return refuse(KvOutcomeStage::Request,
                  QStringLiteral("refused: a read of more than %1 bytes cannot be held").arg(kMaxReadLength));
}

// Judges the configured packet size, not the length of the data: on a network port 65495 passes
// and 65496 is refused, even for a short file. Serial and USB ports have no such limit here.
bool WorkObject::packetFitsPort(const KvIOPortConfiguration& port, uint32_t packetSize)
{
    if (port.type != PortNet || packetSize <= kMostUdpPacketSize)
        return true;
    return refuse(KvOutcomeStage::Request,
                  QStringLiteral("refused: a packet size of %1 does not fit one UDP datagram (at most %2)")
                      .arg(packetSize)
                      .arg(kMostUdpPacketSize));
}

// The message carries the name alone; the reason goes into the outcome. A file whose hash does not
// match its package is announced this way as well.
void WorkObject::reportUnreadableFile(const QString& filename)
{
    emit onMessage(tr("Unable Open File") + QLatin1Char(' ') + filename);
}

// lookUpPrinter() uses the function on the worker without a mutex, so replace it while no
// operation is running.
void WorkObject::setNameLookup(KvNameLookup lookup)
{
    nameLookup = std::move(lookup);
}

// Two waits have to be ended: the engine's exchanges and pauses, and a name lookup, which runs
// before the engine has a port to work with. Leaving out the second would keep the worker waiting
// for the lookup.
void WorkObject::cancel()
{
    protocolEngine.cancel();
    nameLookupWait.abandon();
}

namespace {

// How the outcome names the port: the record's own name, or for a network
// printer without one, its address and port as given.
QString portNameOf(const KvIOPortConfiguration& port)
{
    // A serial or USB port without a name yields an empty text.
    if (port.name[0] != '\0' || port.type != PortNet)
        return kvFieldText(port.name);
    return kvFieldText(port.net_ip) + QLatin1Char(':') + QString::number(port.net_port);
}

}  // namespace

// Has to come first in an operation. It sets up the outcome that refuse() and failAt() write into,
// and starts the one run to which a Cancel applies until reportOutcome().
void WorkObject::beginOutcome(KvOperation operation, const KvIOPortConfiguration& port)
{
    // Replaced as a whole, so no warnings, file hashes or byte counts of the previous operation
    // remain.
    outcome = KvOperationOutcome();
    outcome.operation = operation;
    outcome.port = portNameOf(port);
    // A cancel from here on ends the lookup of this operation; one that came
    // before is told by protocolEngine.operationCancelled().
    nameLookupWait.reset();
    baudrateFailure.clear();
    protocolEngine.startOperationRun();
    // Tells doOpenPort() not to start a second run, which would lose a Cancel that came during the
    // file reading or the lookup.
    insideOperation = true;
}

// Picks the reason by rank: a Cancel first, then the caller's text, then a closed port, then what
// the engine noted, and last a missing answer. Call it before closeIO() when no text is given, or
// an unanswered exchange would be reported as a port that closed. The Open stage is exempt from
// that test, since there a closed port is no news.
void WorkObject::failAt(KvOutcomeStage stage, const QString& reason)
{
    // Set ahead of the Cancel test, so a cancelled operation also tells how far it had come.
    outcome.stage = stage;
    // The engine never clears the run flag itself: false means a Cancel.
    if (protocolEngine.operationCancelled() || !protocolEngine.isRunning()) {
        outcome.result = KvOutcomeResult::Cancelled;
        outcome.reason = QStringLiteral("cancelled");
        return;
    }
    outcome.result = KvOutcomeResult::Failed;
    if (!reason.isEmpty())
        outcome.reason = reason;
    else if (stage != KvOutcomeStage::Open && !isPortOpen())
        outcome.reason = QStringLiteral("the port closed: the printer hung up or the device went away");
    else if (!protocolEngine.exchangeFailure().isEmpty())
        outcome.reason = protocolEngine.exchangeFailure();
    else
        outcome.reason = QStringLiteral("the printer did not answer");
}

// Warnings stay, so a success can still carry some, such as an unacknowledged finish request. The
// reason is cleared: a caller that wants one with its success sets it afterwards.
void WorkObject::succeed()
{
    outcome.result = KvOutcomeResult::Succeeded;
    outcome.stage = KvOutcomeStage::None;
    outcome.reason.clear();
}

void WorkObject::reportOutcome()
{
    // From here on a doOpenPort() called on its own starts its own run again.
    insideOperation = false;
    // Cleared before the operation's last signals: nothing of the worker
    // may change once its owner has heard that it finished.
    identifyFirst = false;
    // The port is closed by now: the printer is free for the next operation.
    releaseTarget();
    emit onOutcome(outcome);
}

// Not paced: the transfer loops use it for the final count, so the complete figure is shown
// whatever the pacer held back before.
void WorkObject::reportProgress(quint32 done, quint32 total)
{
    outcome.done = done;
    outcome.total = total;
    emit onProgress(done, total);
}

void WorkObject::reportProgressStep(KvProgressPacer& pacer, quint32 done, quint32 total, bool lastStep)
{
    // Updated on each step, even when the pacer holds the signals back, so that a failure reports
    // the true count and not the one last shown.
    outcome.done = done;
    outcome.total = total;
    if (!pacer.shouldShow(lastStep))
        return;
    emit onProgress(done, total);
    emit onMessage(progressText(done, total));
}

// Set it before an operation starts, as the worker reads the pointer without a mutex. Shared
// ownership keeps the cache alive for as long as a worker holds it; with a null pointer each
// operation reads its files itself.
void WorkObject::shareTransferFiles(std::shared_ptr<KvTransferFileCache> cache)
{
    fileCache = std::move(cache);
}

// Success adds one entry to both files and fileSha256, so an index means the same file in each
// list. filesAsPackaged() relies on that and on the order of the calls.
bool WorkObject::readOperationFile(const QString& filename, QByteArray& content)
{
    QString problem;
    QString sha256;
    if (fileCache) {
        // Both the entry and content share the cache's bytes through QByteArray's implicit
        // sharing; no file content is copied here.
        const KvTransferFileCache::Entry entry = fileCache->file(filename);
        content = entry.content;
        problem = entry.problem;
        sha256 = entry.sha256;
    } else {
        // The hash below is taken from the bytes in memory, the ones that will be sent, rather
        // than from a second look at the disk.
        problem = readTransferFile(filename, content);
        if (problem.isEmpty())
            sha256 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    }
    if (problem.isEmpty()) {
        outcome.files.append(filename);
        outcome.fileSha256.append(sha256);
        return true;
    }
    reportUnreadableFile(filename);
    return refuse(KvOutcomeStage::File, problem);
}

bool WorkObject::isPortOpen()
{
    return protocolEngine.isChannelOpen();
}

// Returns nothing: the caller asks isPortOpen() afterwards, and the engine's openFailure() for the
// reason.
void WorkObject::doOpenPort(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara)
{
    const QString name = kvFieldText(kvPortPara.name);
    emit onMessage(tr("Opening Port") + QStringLiteral(" ... ") + name);
    // Called on its own, the opening starts a run of its own; within an
    // operation the run started with it, and a Cancel since then holds.
    if (!insideOperation)
        protocolEngine.startOperationRun();
    // Nothing receives while the port opens: the worker receives itself.
    protocolEngine.resetReceiving(kvProtoPara.checksum != 0);
    // The run flag is tested first, so after a Cancel the port is not opened at all; the message
    // then is the one for a failed opening.
    if (protocolEngine.isRunning() && protocolEngine.openIO(kvPortPara))
        emit onMessage(tr("Open Port Success") + QLatin1Char(' ') + name);
    else
        emit onMessage(tr("Open Port Failed") + QLatin1Char(' ') + name);
}

namespace {

// The lock for the printer a port record names; none for an unknown kind.
std::unique_ptr<KvTargetLock> lockFor(const KvIOPortConfiguration& port)
{
    if (port.type == PortNet)
        return std::make_unique<KvTargetLock>(
            KvTargetLock::forNetPrinter(kvFieldBytes(port.net_ip).toStdString(), static_cast<unsigned>(port.net_port)));
    if (port.type == PortCom)
        return std::make_unique<KvTargetLock>(KvTargetLock::forSerialPort(kvFieldBytes(port.com_name).toStdString()));
    if (port.type == PortUsb)
        return std::make_unique<KvTargetLock>(KvTargetLock::forUsbPrinter(kvFieldBytes(port.usb_path).toStdString()));
    return nullptr;
}

}  // namespace

// Holds the printer for the whole operation, until reportOutcome(). On false the outcome is filled
// in and the port has not been touched.
bool WorkObject::lockTarget(const KvIOPortConfiguration& port)
{
    std::unique_ptr<KvTargetLock> lock = lockFor(port);
    // A null lock means a port type that lockFor() does not know; the operation goes on without
    // one and the opening decides.
    if (!lock || lock->isTaken()) {
        releaseTarget();
        // Ownership passes to the atomic pointer, from which releaseTarget() takes it back and
        // deletes it. The release just before keeps an earlier lock from being overwritten and
        // leaked.
        targetLock.store(lock.release());
        return true;
    }
    // Never without the lock: a lock folder that is missing or that other
    // users could write to stops the operation as a held printer does.
    emit onMessage(tr("Open Port Failed") + QLatin1Char(' ') + kvFieldText(port.name));
    if (lock->state() == KvTargetLock::State::Unavailable)
        failAt(KvOutcomeStage::Open, QString::fromStdString(lock->problem()));
    else
        failAt(KvOutcomeStage::Open,
               QString::fromStdString(lock->target()) + QStringLiteral(" is in use by another Corvane operation"));
    return false;
}

void WorkObject::releaseTarget()
{
    // The exchange empties the pointer in one step, so a second call, or one from another thread,
    // finds null and cannot delete the same lock twice.
    delete targetLock.exchange(nullptr);
}

// Turns the name in net_ip into a numeric address, in place, so that lock, opening and reopening
// all work from the same record. Other port types pass through untouched. On false failAt() has
// given the reason.
bool WorkObject::lookUpPrinter(KvIOPortConfiguration* port)
{
    if (port->type != PortNet)
        return true;
    // Noted before the record changes: a port without a name is given "address:port" below, and
    // afterwards the two kinds could not be told apart.
    const bool named = port->name[0] != '\0';
    std::string dotted;
    std::string why;
    const std::string name = kvFieldBytes(port->net_ip).toStdString();
    // beginOutcome() has reset the wait, which thus no longer knows of a Cancel given while the
    // request was queued. The engine still does, and no lookup is started then.
    const KvNameLookupWait::Result result = protocolEngine.operationCancelled()
                                                ? KvNameLookupWait::Result::Abandoned
                                                : nameLookupWait.lookUp(name, nameLookup, &dotted, &why);
    const QByteArray address = QByteArray::fromStdString(dotted);
    const QByteArray addressName = address + ':' + QByteArray::number(port->net_port);
    // kvSetField() fails when the text does not fit its field. The result is then still Found, and
    // the last case of the switch below reports it.
    if (result == KvNameLookupWait::Result::Found && kvSetField(port->net_ip, address)
        && (named || kvSetField(port->name, addressName))) {
        outcome.port = kvFieldText(port->name);
        return true;
    }
    // A record named by the front says its opening as it always has.
    if (named) {
        emit onMessage(tr("Opening Port") + QStringLiteral(" ... ") + kvFieldText(port->name));
        emit onMessage(tr("Open Port Failed") + QLatin1Char(' ') + kvFieldText(port->name));
    }
    switch (result) {
    case KvNameLookupWait::Result::NotFound:
        failAt(KvOutcomeStage::Open, QString::fromLocal8Bit(why.c_str()));
        break;
    case KvNameLookupWait::Result::NoThread:
        failAt(KvOutcomeStage::Open, QStringLiteral("cannot look up %1: %2")
                                         .arg(kvFieldText(port->net_ip), WorkController::noThreadReason()));
        break;
    case KvNameLookupWait::Result::Abandoned:
        failAt(KvOutcomeStage::Open, QStringLiteral("the printer's name was not looked up"));
        // failAt() has just written its general "cancelled"; this replaces it with the more exact
        // text, but not when the wait ended without a Cancel.
        if (outcome.result == KvOutcomeResult::Cancelled)
            outcome.reason = QStringLiteral("cancelled while the printer's name was looked up");
        break;
    case KvNameLookupWait::Result::Found:
        failAt(KvOutcomeStage::Open, QStringLiteral("printer address too long: ") + kvFieldText(port->net_ip));
        break;
    }
    return false;
}

// Runs on the open port as the last part of openForOperation(). On failure it closes the port
// itself, since its callers skip their own closeIO() when the opening returns false. failAt()
// comes before the close so that it still sees the port as the exchange left it.
bool WorkObject::identifyInSession(const KvProtoParameters& proto)
{
    emit onMessage(tr("Communicating..."));
    QByteArray answer;
    if (identify(headByte(proto), proto.sendtimeout, proto.recvtimeout, proto.maxretry, answer)) {
        emit onMessage(tr("Find Printer") + QLatin1Char(' ') + identificationText(answer));
        emit onIdentified(outcome.printer);
        return true;
    }
    emit onMessage(tr("Communication Failed"));
    // For an apply the identification is a step of its own.
    failAt(outcome.operation == KvOperation::Apply ? KvOutcomeStage::Identify : KvOutcomeStage::Exchange);
    protocolEngine.closeIO();
    return false;
}

// True means the port is open and the caller has to close it; false means it is closed and the
// outcome says why. The order matters: the lookup supplies the address the lock is named by, and
// the lock must be held before the port is touched.
bool WorkObject::openForOperation(const KvIOPortConfiguration& requested, const KvProtoParameters& proto)
{
    // The lock names the printer by what its name resolved to, so that any
    // two spellings of one printer take the same lock.
    KvIOPortConfiguration port = requested;
    if (!lookUpPrinter(&port) || !lockTarget(port))
        return false;
    // Kept with the resolved address, so that an apply can reopen the printer after its restart
    // without another name lookup.
    sessionPort = port;
    doOpenPort(port, proto);
    if (!isPortOpen()) {
        failAt(KvOutcomeStage::Open, protocolEngine.openFailure());
        return false;
    }
    if (!protocolEngine.canContinue()) {
        // Cancelled while the port opened.
        protocolEngine.closeIO();
        // No reason is needed: canContinue() ended the run, and at the Open stage failAt() passes
        // over the port that was closed just above.
        failAt(KvOutcomeStage::Open);
        return false;
    }
    return !identifyFirst || identifyInSession(proto);
}

// Called from the requesting thread. startOperation() adds the request before it posts
// runQueuedRequest(), so each posted call finds an entry, and requests run in the order they came.
void WorkObject::queueRequest(const KvOperationRequest& request)
{
    std::lock_guard<std::mutex> guard(queuedRequestsMutex);
    queuedRequests.push_back(request);
}

// Takes one request per call. The mutex is let go before doOperation(), which can run for minutes;
// otherwise the window would block when it queues the next request.
void WorkObject::runQueuedRequest()
{
    KvOperationRequest request;
    {
        std::lock_guard<std::mutex> guard(queuedRequestsMutex);
        if (queuedRequests.empty())
            return;
        request = std::move(queuedRequests.front());
        queuedRequests.pop_front();
    }
    doOperation(request);
}

// identifyFirst applies to this one operation: it is set here and cleared again in
// reportOutcome(), so an operation started through its own slot does not inherit it.
void WorkObject::doOperation(KvOperationRequest request)
{
    // A test is an identification already.
    identifyFirst = request.identifyFirst && request.operation != KvOperation::Test;
    switch (request.operation) {
    case KvOperation::Test:
        doCommunicationTest(request.port, request.proto);
        break;
    case KvOperation::Boot:
        doStopAtBoot(request.port, request.proto);
        break;
    case KvOperation::Read:
        doReadFlash(request.port, request.proto, request.read);
        break;
    case KvOperation::Update:
        doUpdateProgram(request.port, request.proto, request.update);
        break;
    case KvOperation::Fonts:
        doDownloadFonts(request.port, request.proto, request.fonts);
        break;
    case KvOperation::Apply:
        doApplyPackage(request);
        break;
    }
}

// Sends the eight characters of the request and leaves `outcome` alone. That is why the looks
// after a restart use it rather than identify(), which may record the printer's name.
bool WorkObject::askIdentification(const KvProtoParameters& proto, uint32_t attempts, QByteArray& answer)
{
    const auto* request = reinterpret_cast<const uint8_t*>(kIdentifyRequest);
    return protocolEngine.sendPackageAndRecvResponse(headByte(proto), kCmdIdentify, 0, kIdentifyRequestLength,
                                                     request, proto.sendtimeout, proto.recvtimeout, answer, attempts);
}

bool WorkObject::identify(uint8_t sendhead, uint32_t sendtimeout, uint32_t recvtimeout,
                          uint32_t maxretry, QByteArray& answer)
{
    // Zeroed, then given just the fields askIdentification() reads; the attempts go as their own
    // argument.
    KvProtoParameters proto{};
    proto.head = sendhead;
    proto.sendtimeout = sendtimeout;
    proto.recvtimeout = recvtimeout;
    if (!askIdentification(proto, maxretry, answer))
        return false;
    // The record of the operation names the printer as it first answered:
    // a later question in the same session (a USB printer's packet size
    // before an apply's fonts) does not rewrite what it said before.
    if (outcome.printer.isEmpty())
        outcome.printer = identificationText(answer);
    return true;
}

void WorkObject::doCommunicationTest(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara)
{
    beginOutcome(KvOperation::Test, kvPortPara);
    // For a test identifyFirst is off, so the opening does not ask and the question below is the
    // one exchange of the operation.
    if (openForOperation(kvPortPara, kvProtoPara)) {
        emit onMessage(tr("Communicating..."));
        QByteArray answer;
        if (identify(headByte(kvProtoPara), kvProtoPara.sendtimeout, kvProtoPara.recvtimeout,
                     kvProtoPara.maxretry, answer)) {
            emit onMessage(tr("Find Printer") + QLatin1Char(' ') + identificationText(answer));
            succeed();
        } else {
            emit onMessage(tr("Communication Failed"));
            failAt(KvOutcomeStage::Exchange);
        }
        protocolEngine.closeIO();
    }
    reportOutcome();
    emit onCommunicationTestFinished();
}

bool WorkObject::sendBootBytesUntilAnswered()
{
    // The printer holds in its boot loader once it echoes a run of "a".
    const uint8_t bootByte = KvProtoLimits::kBootByte;
    // The test is "<=", so the run has to be longer than kBootAnswerRun, not equal to it. The loop
    // has no clock or count of its own: it waits for the power cycle until the answer comes or
    // canContinue() turns false.
    while (protocolEngine.bootAnswerRun() <= KvProtoLimits::kBootAnswerRun) {
        if (!protocolEngine.canContinue())
            return false;
        // The result of the write is not looked at: a byte that does not get through is followed
        // by the next one after the pause.
        protocolEngine.sendRawByte(bootByte, KvProtoLimits::kBootByteWriteTimeoutMs);
        protocolEngine.pauseUnlessStopped(KvProtoLimits::kBootBytePaceMs);
    }
    return true;
}

void WorkObject::doStopAtBoot(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara)
{
    beginOutcome(KvOperation::Boot, kvPortPara);
    if (openForOperation(kvPortPara, kvProtoPara)) {
        emit onMessage(tr("Sending a..."));
        emit onWaitingForPowerCycle();
        if (sendBootBytesUntilAnswered()) {
            emit onMessage(tr("Stoped at boot"));
            succeed();
        } else {
            // An empty text here; what ended the wait is told by the outcome.
            emit onMessage(QString());
            failAt(KvOutcomeStage::Exchange);
        }
        protocolEngine.closeIO();
    }
    reportOutcome();
    emit onStopAtBootFinished();
}

// Leaves its reason in baudrateFailure instead of calling failAt(), because the two callers weigh
// it differently: on the way up it ends the operation, on the way back it becomes a warning.
bool WorkObject::doChangeBaudrate(uint8_t sendhead, uint32_t sendtimeout, uint32_t recvtimeout,
                                  uint32_t baudrate)
{
    const int rate = static_cast<int>(baudrate);
    emit onMessage(QString::asprintf("Changing Device Baudrate To %d", rate));
    // The printer switches first, confirming at the old rate; the port follows.
    QByteArray reply;
    // The new rate travels as the frame's parameter, without data, and is asked for once: the
    // attempt count is 1.
    if (!protocolEngine.sendPackageAndRecvResponse(sendhead, kCmdChangeBaudrate, baudrate, 0, nullptr,
                                                   sendtimeout, recvtimeout, reply, 1)) {
        emit onMessage(QString::asprintf("Change Device Baudrate To %d Failed", rate));
        baudrateFailure = QStringLiteral("the printer did not confirm the change to %1 baud").arg(rate);
        return false;
    }
    emit onMessage(QString::asprintf("Change Device Baudrate To %d Success", rate));
    // By now the printer has confirmed the new rate, so the port has to follow before another
    // frame is sent.
    if (!protocolEngine.setLineRate(rate)) {
        emit onMessage(QString::asprintf("Set Local Baudrate To %d Failed", rate));
        baudrateFailure = QStringLiteral("the port cannot run at %1 baud").arg(rate);
        return false;
    }
    emit onMessage(QString::asprintf("Set Local Baudrate To %d Success", rate));
    return true;
}

// Serial ports only, and only upwards: a port at 9600 with 115200 wanted switches, equal or lower
// wanted rates do not. Both directions ask this same question, so the way back applies to exactly
// the ports that went up.
bool WorkObject::needsBaudrateSwitch(const KvIOPortConfiguration& port, const KvProtoParameters& proto)
{
    return port.type == PortCom && port.com_baudrate < proto.baudrate;
}

bool WorkObject::switchBaudrateUp(const KvIOPortConfiguration& port, const KvProtoParameters& proto)
{
    if (!needsBaudrateSwitch(port, proto))
        return true;
    if (doChangeBaudrate(headByte(proto), proto.sendtimeout, proto.recvtimeout,
                         static_cast<uint32_t>(proto.baudrate)))
        return true;
    // With the port gone the reason is left empty, so that failAt() names the closed port rather
    // than a missing confirmation.
    failAt(KvOutcomeStage::RateSwitch, isPortOpen() ? baudrateFailure : QString());
    return false;
}

// Called after a failed transfer too. It adds at most a warning and leaves result, stage and
// reason as failAt() set them; the data itself is through or lost by now.
void WorkObject::switchBaudrateBack(const KvIOPortConfiguration& port, const KvProtoParameters& proto)
{
    if (!needsBaudrateSwitch(port, proto))
        return;
    if (!doChangeBaudrate(headByte(proto), proto.sendtimeout, proto.recvtimeout,
                          static_cast<uint32_t>(port.com_baudrate)))
        outcome.warnings << QStringLiteral("switching back to %1 baud failed: the printer may be left at %2 baud")
                                .arg(port.com_baudrate)
                                .arg(proto.baudrate);
}

// Returns what was read. A stop or a failed window gives a shorter array without naming a reason,
// so the caller compares the size with data_length and calls failAt() itself.
QByteArray WorkObject::doRecvData(uint8_t sendhead, uint16_t cmd, uint32_t para,
                                  uint32_t data_length, uint32_t pktcount, uint32_t pktsendtimeout,
                                  uint32_t pktrecvtimeout, uint32_t pktmaxretry)
{
    // The product of two 32-bit values could overflow, hence 64 bits.
    const uint64_t window = static_cast<uint64_t>(pktcount) * KvProtoLimits::kReadPieceSize;
    KvProgressPacer pacer;
    QByteArray result;
    if (data_length > kMaxReadLength)
        return result;
    while (protocolEngine.canContinue()) {
        const uint32_t held = static_cast<uint32_t>(result.size());
        // Tested before anything is asked for, so a read of 0 bytes succeeds without an exchange.
        if (held == data_length) {
            reportProgress(held, data_length);
            emit onMessage(tr("Read Success"));
            break;
        }
        if (window == 0)
            break;  // a window of no pieces never moves on
        reportProgressStep(pacer, held, data_length, data_length - held <= window);
        // The last window shrinks to what is left: with a window of 4096, a read of 10000 bytes
        // asks for 4096, 4096 and 1808. As the result is at most data_length, the cast loses
        // nothing.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(window, data_length - held));
        QByteArray chunk;
        if (!protocolEngine.recvDataWindow(sendhead, cmd, para + held, n, pktsendtimeout, pktrecvtimeout,
                                           chunk, pktmaxretry))
            break;
        result.append(chunk);
    }
    return result;
}

void WorkObject::doReadFlash(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara,
                             KvReadFlashParameters kvReadPara)
{
    beginOutcome(KvOperation::Read, kvPortPara);
    bool result = false;
    QByteArray data;
    // Ordered so that a request which cannot succeed is refused before the printer is looked up or
    // its port opened.
    if (readCanBeHeld(kvReadPara.data_length) && fitsAddressSpace(kvReadPara.para, kvReadPara.data_length)
        && openForOperation(kvPortPara, kvProtoPara)) {
        // Taken once the port is open: the time shown covers rate switches and transfer, but not
        // the lookup or the opening.
        const QDateTime start = QDateTime::currentDateTime();
        if (switchBaudrateUp(kvPortPara, kvProtoPara)) {
            data = doRecvData(headByte(kvProtoPara), kvReadPara.cmd, kvReadPara.para,
                              kvReadPara.data_length, kvProtoPara.pktcount, kvProtoPara.sendtimeout,
                              kvProtoPara.recvtimeout, kvProtoPara.maxretry);
            result = static_cast<uint32_t>(data.size()) == kvReadPara.data_length;
            // Before the switch back, because failAt() takes its reason from the engine's last
            // exchange, and the switch is an exchange of its own.
            if (!result)
                failAt(KvOutcomeStage::Transfer);
            switchBaudrateBack(kvPortPara, kvProtoPara);
            if (result) {
                emit onMessage(tr("Read Success") + QLatin1Char(' ') + KvProtoEngine::usedTimeText(start));
                succeed();
            }
        }
        protocolEngine.closeIO();
    }
    reportOutcome();
    // Bytes of an incomplete read are handed over as well; result tells the receiver whether they
    // are all there.
    emit onReadFlashFinished(result, kvReadPara, data);
}

// Sends a buffer to the addresses from para upwards. Returns true once every byte is acknowledged,
// and false without calling failAt(), so the caller names the stage.
bool WorkObject::doSendData(uint8_t sendhead, uint16_t cmd, uint32_t para, uint32_t data_length,
                            uint8_t* data_buffer, uint16_t pktsize, uint32_t pktcount,
                            uint32_t pktsendtimeout, uint32_t pktrecvtimeout, uint32_t pktmaxretry)
{
    // Zero when either factor is zero. A packet size of 256 and a count of 8 give 2048, so 5000
    // bytes go out as 2048, 2048 and 904.
    const uint64_t window = static_cast<uint64_t>(pktsize) * pktcount;
    KvProgressPacer pacer;
    uint32_t sent = 0;
    while (protocolEngine.canContinue()) {
        if (sent == data_length) {
            reportProgress(sent, data_length);
            emit onMessage(tr("Download Success"));
            break;
        }
        if (window == 0)
            break;  // packets of no bytes never move on
        reportProgressStep(pacer, sent, data_length, data_length - sent <= window);
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(window, data_length - sent));
        QByteArray acknowledgements;
        // Target address and buffer position move by the same sent, which grows only after the
        // whole window is acknowledged. A window that fails partway is therefore not counted.
        if (!protocolEngine.sendDataWindow(sendhead, cmd, para + sent, n, data_buffer + sent, pktsize,
                                           pktsendtimeout, pktrecvtimeout, acknowledgements, pktmaxretry))
            break;
        sent += n;
    }
    // Acknowledged bytes count for the outcome even when the loop ended
    // before its success text.
    outcome.done = sent;
    outcome.total = data_length;
    return sent == data_length;
}

bool WorkObject::sendUpdateFinish(uint8_t head, const KvProtoParameters& proto,
                                  const KvUpdateProgramParameters& update)
{
    // The image is in only when the finish request leaves on an open port.
    if (!protocolEngine.canContinue()) {
        failAt(KvOutcomeStage::Finish);
        return false;
    }
    // The counter tells a request that did not leave from one that left without a reply. If it
    // reads 120 before and after, the update fails; at 121 without a reply it succeeds with a
    // warning.
    const uint64_t sentBefore = protocolEngine.framesSent();
    QByteArray reply;
    // The printer need not answer the finish request: it may restart at once.
    const bool acknowledged = protocolEngine.sendPackageAndRecvResponse(
        head, update.ctrl_cmd, kUpdateFinishPara, 0, nullptr, proto.sendtimeout, proto.recvtimeout, reply,
        proto.maxretry);
    if (protocolEngine.framesSent() == sentBefore) {
        failAt(KvOutcomeStage::Finish, QStringLiteral("the finish request could not be sent"));
        return false;
    }
    if (!acknowledged)
        outcome.warnings << QStringLiteral("finish request not acknowledged");
    return true;
}

// The order is rate, start request, data, finish request; each step needs the one before. On false
// failAt() has named the stage, and the port is left for the caller to close.
bool WorkObject::sendImage(const KvIOPortConfiguration& port, const KvProtoParameters& proto,
                           const KvUpdateProgramParameters& update, const QByteArray& image)
{
    const QDateTime start = QDateTime::currentDateTime();
    const uint8_t head = headByte(proto);
    QByteArray reply;
    // The rate is left up after an update: the printer restarts anyway.
    if (!switchBaudrateUp(port, proto))
        return false;
    // Unlike the finish request this one has to be acknowledged: without a reply no image data is
    // sent.
    if (!protocolEngine.sendPackageAndRecvResponse(head, update.ctrl_cmd, kUpdateStartPara, 0, nullptr,
                                                   proto.sendtimeout, proto.recvtimeout, reply, proto.maxretry)) {
        failAt(KvOutcomeStage::Start);
        return false;
    }
    // From the acknowledged start on the printer takes a new image.
    outcome.apply.changed = true;
    // The parameter starts at 0, so each packet is addressed by its offset in the image.
    if (!doSendData(head, update.data_cmd, 0, static_cast<uint32_t>(image.size()), bytesToSend(image),
                    static_cast<uint16_t>(proto.pktsize), proto.pktcount, proto.sendtimeout, proto.recvtimeout,
                    proto.maxretry)) {
        failAt(KvOutcomeStage::Transfer);
        return false;
    }
    if (!sendUpdateFinish(head, proto, update))
        return false;
    emit onMessage(tr("Update Success") + QLatin1Char(' ') + KvProtoEngine::usedTimeText(start));
    return true;
}

void WorkObject::doUpdateProgram(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara,
                                 KvUpdateProgramParameters kvUpdatePara)
{
    beginOutcome(KvOperation::Update, kvPortPara);
    QByteArray image;
    // Packet size and file are settled before the port opens, so a missing or changing file leaves
    // the printer untouched.
    if (packetFitsPort(kvPortPara, kvProtoPara.pktsize) && readOperationFile(kvUpdatePara.filename, image)
        && openForOperation(kvPortPara, kvProtoPara)) {
        if (sendImage(kvPortPara, kvProtoPara, kvUpdatePara, image))
            succeed();
        protocolEngine.closeIO();
    }
    reportOutcome();
    emit onUpdateProgramFinished();
}

// Gives -1 for no answer as well as for an answer without the marker. One attempt is enough,
// because the caller can go on with the configured size.
int WorkObject::doGetPacketSize(uint8_t sendhead, uint32_t sendtimeout, uint32_t recvtimeout)
{
    QByteArray answer;
    if (!identify(sendhead, sendtimeout, recvtimeout, 1, answer))
        return -1;
    return packetSizeFromIdentification(identificationText(answer));
}

// Fills contents in the order of list, so sendFontFiles() can pair them by index. After false it
// holds just the files before the one that failed and must not be sent.
bool WorkObject::readFontFiles(const QList<KvDownloadFontParameters>& list, QList<QByteArray>& contents)
{
    for (const KvDownloadFontParameters& entry : list) {
        QByteArray content;
        if (!readOperationFile(entry.filename, content)
            || !fitsAddressSpace(entry.para, static_cast<uint64_t>(content.size())))
            return false;
        contents.append(content);
    }
    return true;
}

// Needs the open port, as a USB printer is asked for its size here. The question is put even when
// its answer will not be used, and it gives the outcome the printer's name if that is still empty.
uint32_t WorkObject::fontPacketSize(const KvIOPortConfiguration& port, const KvProtoParameters& proto)
{
    if (port.type != PortUsb)
        return proto.pktsize;
    // The printer's preferred size wins only over the untouched minimum.
    const int n = doGetPacketSize(headByte(proto), proto.sendtimeout, proto.recvtimeout);
    // doSendData() takes the size in 16 bits, hence the upper bound. An answer of 512 replaces a
    // pktsize of 256, while a pktsize of 1024 stays.
    if (n < 1 || n > 0xFFFF || proto.pktsize != kDefaultPacketSize)
        return proto.pktsize;
    qDebug("Set PacketSize To %d", n);
    emit onMessage(QString::asprintf("Set PacketSize To %d", n));
    return static_cast<uint32_t>(n);
}

// Both lists must have the same length. The files go out in order and the first failure ends the
// run, with the earlier fonts already written. The outcome's byte counts start again with each
// file.
bool WorkObject::sendFontFiles(const KvProtoParameters& proto, uint32_t packetSize,
                               const QList<KvDownloadFontParameters>& list, const QList<QByteArray>& contents)
{
    for (int i = 0; i < list.size(); ++i) {
        const KvDownloadFontParameters& entry = list.at(i);
        const QByteArray& content = contents.at(i);
        if (!doSendData(headByte(proto), entry.cmd, entry.para, static_cast<uint32_t>(content.size()),
                        bytesToSend(content), static_cast<uint16_t>(packetSize), proto.pktcount, proto.sendtimeout,
                        proto.recvtimeout, proto.maxretry)) {
            failAt(KvOutcomeStage::Transfer);
            return false;
        }
    }
    return true;
}

void WorkObject::doDownloadFonts(KvIOPortConfiguration kvPortPara, KvProtoParameters inProtoPara,
                                 QList<KvDownloadFontParameters> kvDownloadParaList)
{
    beginOutcome(KvOperation::Fonts, kvPortPara);
    // Every file is read before the port opens: a missing one sends nothing.
    QList<QByteArray> contents;
    const KvProtoParameters proto = inProtoPara;
    if (packetFitsPort(kvPortPara, proto.pktsize) && readFontFiles(kvDownloadParaList, contents)
        && openForOperation(kvPortPara, proto)) {
        const QDateTime start = QDateTime::currentDateTime();
        const uint32_t packetSize = fontPacketSize(kvPortPara, proto);
        if (switchBaudrateUp(kvPortPara, proto)) {
            const bool ok = sendFontFiles(proto, packetSize, kvDownloadParaList, contents);
            // Also after a failed transfer, so that the printer does not stay at the raised rate,
            // and before closeIO(), because the request needs the open port.
            switchBaudrateBack(kvPortPara, proto);
            if (ok) {
                emit onMessage(tr("All File Download Success") + QLatin1Char(' ')
                               + KvProtoEngine::usedTimeText(start));
                succeed();
            }
        }
        protocolEngine.closeIO();
    }
    reportOutcome();
    emit onDownloadFontsFinished();
}

// ---------------------------------------------------------------- apply

namespace {

// Between two looks at a printer that restarts.
constexpr uint32_t kRestartLookPauseMs = 1000;

// How a check names what the apply would do.
QString planName(KvApplyDecision::Action action)
{
    // Without a default case a compiler can warn when an action is added and not named here.
    switch (action) {
    case KvApplyDecision::Action::Write:
        break;
    case KvApplyDecision::Action::Unchanged:
        return QStringLiteral("unchanged");
    case KvApplyDecision::Action::Refuse:
        return QStringLiteral("refused");
    }
    return QStringLiteral("write");
}

}  // namespace

void WorkObject::doApplyPackage(KvOperationRequest request)
{
    beginOutcome(KvOperation::Apply, request.port);
    outcome.apply.packageName = request.apply.packageName;
    outcome.apply.packageVersion = request.apply.packageVersion;
    // The identification is what the whole apply is judged by.
    identifyFirst = true;
    QByteArray image;
    QList<QByteArray> fonts;
    // Without its judgements an apply could not decide anything.
    const bool judged = (request.apply.decide && request.apply.confirm)
                        || refuse(KvOutcomeStage::Request, QStringLiteral("refused: an apply without its package"));
    // A check sends nothing but the identification: no file is needed.
    const bool ready = judged
                       && (request.apply.checkOnly
                           || (packetFitsPort(request.port, request.proto.pktsize)
                               && readApplyFiles(request, &image, &fonts)));
    // On failure `ready` has its reason from refuse(). From here on runApply() sets the result on
    // each of its paths, so nothing is left to do but close the port.
    if (ready && openForOperation(request.port, request.proto)) {
        runApply(request, image, fonts);
        protocolEngine.closeIO();
    }
    reportOutcome();
    emit onApplyFinished();
}

// The image is read before the fonts, which fixes the order of the recorded hashes; expectedSha256
// has to list them the same way. Without an image the first font takes the first place.
bool WorkObject::readApplyFiles(const KvOperationRequest& request, QByteArray* image, QList<QByteArray>* fonts)
{
    if (!request.update.filename.isEmpty() && !readOperationFile(request.update.filename, *image))
        return false;
    return readFontFiles(request.fonts, *fonts) && filesAsPackaged(request.apply.expectedSha256);
}

// Compares by position, up to the end of the shorter list, so an empty list of expected hashes
// checks nothing. The comparison is case-sensitive and toHex() writes small letters, so the
// expected hashes must as well.
bool WorkObject::filesAsPackaged(const QStringList& expectedSha256)
{
    for (int i = 0; i < expectedSha256.size() && i < outcome.fileSha256.size(); ++i) {
        if (outcome.fileSha256.at(i) == expectedSha256.at(i))
            continue;
        reportUnreadableFile(outcome.files.at(i));
        return refuse(KvOutcomeStage::File, QStringLiteral("%1 changed since its package was checked: its SHA-256 "
                                                           "is %2, not %3")
                                                .arg(outcome.files.at(i), outcome.fileSha256.at(i),
                                                     expectedSha256.at(i)));
    }
    return true;
}

// The image goes first: its step ends with a restart and a reopened port, over which the fonts are
// then sent. Each step that returns false has filled in the outcome.
void WorkObject::runApply(const KvOperationRequest& request, const QByteArray& image, const QList<QByteArray>& fonts)
{
    if (!applyDecidedToWrite(request))
        return;
    const bool hasImage = !request.update.filename.isEmpty();
    if (hasImage && !writeAndConfirmImage(request, image))
        return;
    if (!fonts.isEmpty() && !writeAndVerifyFonts(request, fonts))
        return;
    // Fonts sent without a read-back keep the apply from counting as verified. With no fonts at
    // all, the image's confirmation is enough.
    outcome.apply.fontsUnverified = !fonts.isEmpty() && !request.apply.verifyFonts;
    outcome.apply.verified = !outcome.apply.fontsUnverified;
    succeed();
}

// True means go on and write. Each false return has completed the outcome, be it refused,
// unchanged or merely checked.
bool WorkObject::applyDecidedToWrite(const KvOperationRequest& request)
{
    const KvApplyDecision decision = request.apply.decide(outcome.printer);
    if (request.apply.checkOnly)
        outcome.apply.plan = planName(decision.action);
    switch (decision.action) {
    case KvApplyDecision::Action::Refuse:
        // Set directly, since a refusal is the package's judgement and not a failure of the
        // exchange: failAt() would turn it into Failed or Cancelled.
        outcome.result = KvOutcomeResult::Refused;
        outcome.stage = decision.stage;
        outcome.reason = decision.reason;
        return false;
    case KvApplyDecision::Action::Unchanged:
        succeed();
        // After succeed(), which clears the reason.
        outcome.reason = decision.reason;
        return false;
    case KvApplyDecision::Action::Write:
        break;
    }
    if (!request.apply.checkOnly)
        return true;
    // A check whose plan is "write" ends here as a success, before anything is sent that changes
    // the printer.
    succeed();
    return false;
}

bool WorkObject::writeAndConfirmImage(const KvOperationRequest& request, const QByteArray& image)
{
    return sendImage(request.port, request.proto, request.update, image) && confirmRestart(request);
}

// Polls until the printer answers again or the time is up. The printer's lock stays held
// throughout, so another operation cannot step in while the port is closed. On success the port is
// left open for the fonts.
bool WorkObject::confirmRestart(const KvOperationRequest& request)
{
    protocolEngine.closeIO();
    emit onMessage(tr("Waiting for the printer to restart..."));
    emit onWaitingForRestart();
    const uint32_t timeoutMs = request.apply.restartTimeoutMs;
    QElapsedTimer clock;
    clock.start();
    QString after;
    for (;;) {
        // The time is checked between looks, so a look already under way may run past it. With
        // 2500 ms the pauses are at most 1000 ms, and the last one is cut to what remains.
        const qint64 left = static_cast<qint64>(timeoutMs) - clock.elapsed();
        if (left <= 0) {
            failAt(KvOutcomeStage::Confirm, QStringLiteral("no answer within %1 s after the restart")
                                                .arg(QString::number(timeoutMs / 1000.0)));
            return false;
        }
        if (!protocolEngine.waitUnlessCancelled(static_cast<uint32_t>(std::min<qint64>(left, kRestartLookPauseMs)))) {
            failAt(KvOutcomeStage::Confirm);
            return false;
        }
        // Noted before the look, so the reported wait does not include the time the opening and
        // the answer took.
        const qint64 lookedAt = clock.elapsed();
        if (identifyAfterRestart(request.proto, &after)) {
            outcome.apply.restartWaitMs = lookedAt;
            break;
        }
    }
    outcome.apply.printerAfter = after;
    emit onMessage(tr("Find Printer") + QLatin1Char(' ') + after);
    // Judged by the identification from before the update against the new one; an answer alone
    // does not prove that the new program runs.
    const KvApplyConfirmation confirmation = request.apply.confirm(outcome.printer, after);
    if (confirmation.confirmed)
        return true;
    failAt(KvOutcomeStage::Confirm, confirmation.reason);
    return false;
}

bool WorkObject::identifyAfterRestart(const KvProtoParameters& proto, QString* identification)
{
    // Quietly: a printer that restarts may keep its port away for a while,
    // and each look would otherwise say so.
    protocolEngine.resetReceiving(proto.checksum != 0);
    QByteArray answer;
    // sessionPort opens at the port's own rate, not the raised one, and switchBaudrateUp() raises
    // it again for the fonts. One attempt is enough, as confirmRestart() repeats the look.
    if (protocolEngine.openIO(sessionPort) && askIdentification(proto, 1, answer)) {
        *identification = identificationText(answer);
        return true;
    }
    // A port that opened without an answer is closed too, so the next look starts with a fresh
    // opening.
    protocolEngine.closeIO();
    return false;
}

bool WorkObject::writeAndVerifyFonts(const KvOperationRequest& request, const QList<QByteArray>& contents)
{
    const QDateTime start = QDateTime::currentDateTime();
    const uint32_t packetSize = fontPacketSize(request.port, request.proto);
    if (!switchBaudrateUp(request.port, request.proto))
        return false;
    // Set before the first packet: if the transfer breaks off, part of a font may already be in
    // the printer.
    outcome.apply.changed = true;
    // Read back at the transfer's rate, before it goes back down.
    const bool ok = sendFontFiles(request.proto, packetSize, request.fonts, contents)
                    && (!request.apply.verifyFonts || fontsReadBackAsWritten(request, contents));
    switchBaudrateBack(request.port, request.proto);
    if (ok)
        emit onMessage(tr("All File Download Success") + QLatin1Char(' ') + KvProtoEngine::usedTimeText(start));
    return ok;
}

// Reads each font back from the address it was written to and stops at the first that differs. It
// uses doRecvData(), so progress and byte counts run again for every file.
bool WorkObject::fontsReadBackAsWritten(const KvOperationRequest& request, const QList<QByteArray>& contents)
{
    const KvProtoParameters& proto = request.proto;
    for (int i = 0; i < request.fonts.size(); ++i) {
        const KvDownloadFontParameters& entry = request.fonts.at(i);
        const QByteArray& written = contents.at(i);
        const QByteArray readBack =
            doRecvData(headByte(proto), request.apply.readCmd, entry.para, static_cast<uint32_t>(written.size()),
                       proto.pktcount, proto.sendtimeout, proto.recvtimeout, proto.maxretry);
        // A short read is a broken exchange, not a difference in content, so failAt() is left to
        // find the reason.
        if (readBack.size() != written.size()) {
            failAt(KvOutcomeStage::Verify);
            return false;
        }
        if (readBack == written)
            continue;
        // The sizes are equal here, which std::mismatch needs, as it is given no end for readBack.
        // For a font at 0x1000 that first differs at its byte 5, the address named is 0x1005.
        const auto differs = std::mismatch(written.cbegin(), written.cend(), readBack.cbegin());
        const auto offset = static_cast<uint32_t>(differs.first - written.cbegin());
        failAt(KvOutcomeStage::Verify, QStringLiteral("%1 reads back different from its file at %2")
                                           .arg(QFileInfo(entry.filename).fileName(), kvAddressText(entry.para + offset)));
        return false;
    }
    return true;
}
