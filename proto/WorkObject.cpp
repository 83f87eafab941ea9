#include "WorkObject.h"

#include "KvPacketTrace.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <limits>

namespace {

constexpr uint16_t kCmdIdentify = 0x20;
constexpr uint16_t kCmdChangeBaudrate = 0x2B;
constexpr char kIdentifyRequest[] = "DEVICE??";
constexpr uint16_t kIdentifyRequestLength = sizeof kIdentifyRequest - 1;  // no terminating zero
constexpr uint32_t kUpdateStartPara = 0;
constexpr uint32_t kUpdateFinishPara = 0xFFFFFFFF;
constexpr char kPacketSizeMarker[] = "PaketSize:";
constexpr uint32_t kDefaultPacketSize = 256;
// A transfer names its length in 32 bits.
constexpr qint64 kMaxTransferFileSize = 0xFFFFFFFFLL;
// The most a byte array holds; a longer read could never be assembled.
constexpr uint32_t kMaxReadLength = static_cast<uint32_t>(std::numeric_limits<int>::max()) - 4096;

uint8_t headByte(const KvProtoParameters& proto)
{
    return static_cast<uint8_t>(proto.head & 0xFF);
}

template <std::size_t N>
QString fieldString(const char (&field)[N])
{
    return QString::fromLocal8Bit(field, static_cast<int>(qstrnlen(field, N)));
}

QString progressText(uint32_t done, uint32_t total)
{
    return QString::asprintf("%.2f%%", done * 100.0 / total);
}

}  // namespace

WorkObject::WorkObject(QObject* parent) : KvProtoWorkObject(parent) {}

QString WorkObject::identificationText(const QByteArray& answer)
{
    const int zero = answer.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? answer : answer.left(zero));
}

int WorkObject::packetSizeFromIdentification(const QString& text)
{
    const QString marker = QString::fromLatin1(kPacketSizeMarker);
    const int at = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return -1;
    return text.mid(at + marker.size()).toInt(nullptr, 10);
}

bool WorkObject::readTransferFile(const QString& filename, QByteArray& content)
{
    content.clear();
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Refused before reading: a length that does not fit 32 bits would be
    // cut short on the wire. A file a byte array cannot hold is refused by
    // readAll itself (it returns nothing).
    if (file.size() > kMaxTransferFileSize)
        return false;
    content = file.readAll();
    file.close();
    return !content.isEmpty();
}

void WorkObject::reportUnreadableFile(const QString& filename)
{
    emit onMessage(tr("Unable Open File") + QLatin1Char(' ') + filename);
}

bool WorkObject::isPortOpen()
{
    KvIO* channel = io.load();
    return channel != nullptr && channel->isOpen();
}

void WorkObject::doOpenPort(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara)
{
    const QString name = fieldString(kvPortPara.name);
    emit onMessage(tr("Opening Port") + QStringLiteral(" ... ") + name);
    running.store(true);
    clearReceivedPackages();
    // The channel is closed, so no read thread touches the parser now.
    parser.reset(kvProtoPara.checksum != 0);
    consecutiveACount.store(0);
    if (openIO(kvPortPara))
        emit onMessage(tr("Open Port Success") + QLatin1Char(' ') + name);
    else
        emit onMessage(tr("Open Port Failed") + QLatin1Char(' ') + name);
}

bool WorkObject::identify(uint8_t sendhead, uint32_t sendtimeout, uint32_t recvtimeout,
                          uint32_t maxretry, QByteArray& answer)
{
    return sendPackageAndRecvResponse(sendhead, kCmdIdentify, 0, kIdentifyRequestLength,
                                      reinterpret_cast<const uint8_t*>(kIdentifyRequest),
                                      sendtimeout, recvtimeout, answer, maxretry);
}

void WorkObject::doCommunicationTest(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara)
{
    doOpenPort(kvPortPara, kvProtoPara);
    if (isPortOpen()) {
        emit onMessage(tr("Communicating..."));
        QByteArray answer;
        if (identify(headByte(kvProtoPara), kvProtoPara.sendtimeout, kvProtoPara.recvtimeout,
                     kvProtoPara.maxretry, answer))
            emit onMessage(tr("Find Printer") + QLatin1Char(' ') + identificationText(answer));
        else
            emit onMessage(tr("Communication Failed"));
        closeIO();
    }
    emit onCommunicationTestFinished();
}

bool WorkObject::sendBootBytesUntilAnswered()
{
    // The printer holds in its boot loader once it echoes a run of "a".
    const uint8_t bootByte = KvProtoLimits::kBootByte;
    while (consecutiveACount.load() <= KvProtoLimits::kBootAnswerRun) {
        if (!canContinue())
            return false;
        kvTraceRun(KvTraceDirection::Send, "raw", &bootByte, 1);
        kvTraceSendResult(io.load()->write(&bootByte, 1, KvProtoLimits::kBootByteWriteTimeoutMs) == 1, 1);
        pauseUnlessStopped(KvProtoLimits::kBootBytePaceMs);
    }
    return true;
}

void WorkObject::doStopAtBoot(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara)
{
    doOpenPort(kvPortPara, kvProtoPara);
    if (isPortOpen()) {
        emit onMessage(tr("Sending a..."));
        if (sendBootBytesUntilAnswered())
            emit onMessage(tr("Stoped at boot"));
        else
            emit onMessage(QString());
        closeIO();
    }
    emit onStopAtBootFinished();
}

bool WorkObject::doChangeBaudrate(uint8_t sendhead, uint32_t sendtimeout, uint32_t recvtimeout,
                                  uint32_t baudrate)
{
    const int rate = static_cast<int>(baudrate);
    emit onMessage(QString::asprintf("Changing Device Baudrate To %d", rate));
    // The printer switches first, confirming at the old rate; the port follows.
    QByteArray reply;
    if (!sendPackageAndRecvResponse(sendhead, kCmdChangeBaudrate, baudrate, 0, nullptr, sendtimeout,
                                    recvtimeout, reply, 1)) {
        emit onMessage(QString::asprintf("Change Device Baudrate To %d Failed", rate));
        return false;
    }
    emit onMessage(QString::asprintf("Change Device Baudrate To %d Success", rate));
    if (!comIO.setBaudRate(rate)) {
        emit onMessage(QString::asprintf("Set Local Baudrate To %d Failed", rate));
        return false;
    }
    emit onMessage(QString::asprintf("Set Local Baudrate To %d Success", rate));
    return true;
}

bool WorkObject::needsBaudrateSwitch(const KvIOPortConfiguration& port, const KvProtoParameters& proto)
{
    return port.type == PortCom && port.com_baudrate < proto.baudrate;
}

bool WorkObject::switchBaudrateUp(const KvIOPortConfiguration& port, const KvProtoParameters& proto)
{
    if (!needsBaudrateSwitch(port, proto))
        return true;
    return doChangeBaudrate(headByte(proto), proto.sendtimeout, proto.recvtimeout,
                            static_cast<uint32_t>(proto.baudrate));
}

void WorkObject::switchBaudrateBack(const KvIOPortConfiguration& port, const KvProtoParameters& proto)
{
    if (needsBaudrateSwitch(port, proto))
        doChangeBaudrate(headByte(proto), proto.sendtimeout, proto.recvtimeout,
                         static_cast<uint32_t>(port.com_baudrate));
}

QByteArray WorkObject::doRecvData(uint8_t sendhead, uint16_t cmd, uint32_t para,
                                  uint32_t data_length, uint32_t pktcount, uint32_t pktsendtimeout,
                                  uint32_t pktrecvtimeout, uint32_t pktmaxretry)
{
    const uint64_t window = static_cast<uint64_t>(pktcount) * KvProtoLimits::kReadPieceSize;
    QByteArray result;
    if (data_length > kMaxReadLength)
        return result;
    while (canContinue()) {
        const uint32_t held = static_cast<uint32_t>(result.size());
        if (held == data_length) {
            emit onProgress(held, data_length);
            emit onMessage(tr("Read Success"));
            break;
        }
        if (window == 0)
            break;  // a window of no pieces never moves on
        emit onProgress(held, data_length);
        emit onMessage(progressText(held, data_length));
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(window, data_length - held));
        QByteArray chunk;
        if (!recvDataWindow(sendhead, cmd, para + held, n, pktsendtimeout, pktrecvtimeout, chunk,
                            pktmaxretry))
            break;
        result.append(chunk);
    }
    return result;
}

void WorkObject::doReadFlash(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara,
                             KvReadFlashParameters kvReadPara)
{
    bool result = false;
    QByteArray data;
    doOpenPort(kvPortPara, kvProtoPara);
    if (isPortOpen()) {
        const QDateTime start = QDateTime::currentDateTime();
        if (switchBaudrateUp(kvPortPara, kvProtoPara)) {
            data = doRecvData(headByte(kvProtoPara), kvReadPara.cmd, kvReadPara.para,
                              kvReadPara.data_length, kvProtoPara.pktcount, kvProtoPara.sendtimeout,
                              kvProtoPara.recvtimeout, kvProtoPara.maxretry);
            result = static_cast<uint32_t>(data.size()) == kvReadPara.data_length;
            switchBaudrateBack(kvPortPara, kvProtoPara);
            if (result)
                emit onMessage(tr("Read Success") + QLatin1Char(' ') + usedTimeText(start));
        }
        closeIO();
    }
    emit onReadFlashFinished(result, kvReadPara, data);
}

bool WorkObject::doSendData(uint8_t sendhead, uint16_t cmd, uint32_t para, uint32_t data_length,
                            uint8_t* data_buffer, uint16_t pktsize, uint32_t pktcount,
                            uint32_t pktsendtimeout, uint32_t pktrecvtimeout, uint32_t pktmaxretry)
{
    const uint64_t window = static_cast<uint64_t>(pktsize) * pktcount;
    uint32_t sent = 0;
    while (canContinue()) {
        if (sent == data_length) {
            emit onProgress(sent, data_length);
            emit onMessage(tr("Download Success"));
            break;
        }
        if (window == 0)
            break;  // packets of no bytes never move on
        emit onProgress(sent, data_length);
        emit onMessage(progressText(sent, data_length));
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(window, data_length - sent));
        QByteArray acknowledgements;
        if (!sendDataWindow(sendhead, cmd, para + sent, n, data_buffer + sent, pktsize,
                            pktsendtimeout, pktrecvtimeout, acknowledgements, pktmaxretry))
            break;
        sent += n;
    }
    return sent == data_length;
}

void WorkObject::doUpdateProgram(KvIOPortConfiguration kvPortPara, KvProtoParameters kvProtoPara,
                                 KvUpdateProgramParameters kvUpdatePara)
{
    QByteArray image;
    if (!readTransferFile(kvUpdatePara.filename, image)) {
        reportUnreadableFile(kvUpdatePara.filename);
        emit onUpdateProgramFinished();
        return;
    }
    doOpenPort(kvPortPara, kvProtoPara);
    if (isPortOpen()) {
        const QDateTime start = QDateTime::currentDateTime();
        const uint8_t head = headByte(kvProtoPara);
        QByteArray reply;
        // The rate is left up after an update: the printer restarts anyway.
        if (switchBaudrateUp(kvPortPara, kvProtoPara)
            && sendPackageAndRecvResponse(head, kvUpdatePara.ctrl_cmd, kUpdateStartPara, 0, nullptr,
                                          kvProtoPara.sendtimeout, kvProtoPara.recvtimeout, reply,
                                          kvProtoPara.maxretry)
            && doSendData(head, kvUpdatePara.data_cmd, 0, static_cast<uint32_t>(image.size()),
                          reinterpret_cast<uint8_t*>(image.data()),
                          static_cast<uint16_t>(kvProtoPara.pktsize), kvProtoPara.pktcount,
                          kvProtoPara.sendtimeout, kvProtoPara.recvtimeout, kvProtoPara.maxretry)) {
            // The printer need not answer the finish request.
            sendPackageAndRecvResponse(head, kvUpdatePara.ctrl_cmd, kUpdateFinishPara, 0, nullptr,
                                       kvProtoPara.sendtimeout, kvProtoPara.recvtimeout, reply,
                                       kvProtoPara.maxretry);
            emit onMessage(tr("Update Success") + QLatin1Char(' ') + usedTimeText(start));
        }
        closeIO();
    }
    emit onUpdateProgramFinished();
}

int WorkObject::doGetPacketSize(uint8_t sendhead, uint32_t sendtimeout, uint32_t recvtimeout)
{
    QByteArray answer;
    if (!identify(sendhead, sendtimeout, recvtimeout, 1, answer))
        return -1;
    return packetSizeFromIdentification(identificationText(answer));
}

void WorkObject::doDownloadFonts(KvIOPortConfiguration kvPortPara, KvProtoParameters inProtoPara,
                                 QList<KvDownloadFontParameters> kvDownloadParaList)
{
    // Every file is read before the port opens: a missing one sends nothing.
    QList<QByteArray> contents;
    for (const KvDownloadFontParameters& entry : kvDownloadParaList) {
        QByteArray content;
        if (!readTransferFile(entry.filename, content)) {
            reportUnreadableFile(entry.filename);
            emit onDownloadFontsFinished();
            return;
        }
        contents.append(content);
    }
    const KvProtoParameters proto = inProtoPara;
    doOpenPort(kvPortPara, proto);
    if (isPortOpen()) {
        const QDateTime start = QDateTime::currentDateTime();
        const uint8_t head = headByte(proto);
        uint32_t packetSize = proto.pktsize;
        if (kvPortPara.type == PortUsb) {
            // The printer's preferred size wins only over the untouched minimum.
            const int n = doGetPacketSize(head, proto.sendtimeout, proto.recvtimeout);
            if (n >= 1 && n <= 0xFFFF && proto.pktsize == kDefaultPacketSize) {
                packetSize = static_cast<uint32_t>(n);
                qDebug("Set PacketSize To %d", n);
                emit onMessage(QString::asprintf("Set PacketSize To %d", n));
            }
        }
        if (switchBaudrateUp(kvPortPara, proto)) {
            bool ok = false;
            for (int i = 0; i < kvDownloadParaList.size(); ++i) {
                const KvDownloadFontParameters& entry = kvDownloadParaList.at(i);
                QByteArray& content = contents[i];
                ok = doSendData(head, entry.cmd, entry.para, static_cast<uint32_t>(content.size()),
                                reinterpret_cast<uint8_t*>(content.data()),
                                static_cast<uint16_t>(packetSize), proto.pktcount,
                                proto.sendtimeout, proto.recvtimeout, proto.maxretry);
                if (!ok)
                    break;
            }
            switchBaudrateBack(kvPortPara, proto);
            if (ok)
                emit onMessage(tr("All File Download Success") + QLatin1Char(' ')
                               + usedTimeText(start));
        }
        closeIO();
    }
    emit onDownloadFontsFinished();
}
