#include "KvSimPrinter.h"

#include "KvProtoFrame.h"
#include "KvSimLog.h"

#include <QDir>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kBootByte = 0x61;  // "a"
constexpr uint8_t kErasedByte = 0xFF;

QByteArray frameBytes(uint8_t head, uint16_t cmd, uint32_t para, const QByteArray& data = {})
{
    return makePackage(head, cmd, para, data);
}

}  // namespace

KvSimPrinter::KvSimPrinter(KvSimPrinterConfig config_, KvSimLog& log_, Clock::time_point powerOn_)
    : config(std::move(config_)), log(log_), powerOn(powerOn_), reader(config.verifyChecks)
{
}

void KvSimPrinter::receive(const uint8_t* data, int len, Clock::time_point now, std::vector<KvSimReply>& replies)
{
    wakeIfDue(now);
    for (int i = 0; i < len; ++i)
        receiveByte(data[i], now, replies);
    flushRawInput();
}

void KvSimPrinter::receiveByte(uint8_t b, Clock::time_point now, std::vector<KvSimReply>& replies)
{
    const bool outsideFrame = reader.idle() && b != 0x03;
    if (outsideFrame) {
        rawInput.append(static_cast<char>(b));
        // Zero flush bytes and noise are ignored; only the boot loader
        // listens for "a", and only in its start-up window.
        if (b == kBootByte && power == Power::Answering && inBootWindow(now)) {
            if (replies.empty() || replies.back().isFrame)
                replies.push_back({QByteArray(), false, 0});
            replies.back().bytes.append(static_cast<char>(kBootByte));
        }
        return;
    }
    flushRawInput();
    const uint32_t rejectedBefore = reader.rejectedFrames();
    if (reader.feed(b)) {
        takeFrame(reader.frame(), now, replies);
    } else if (reader.rejectedFrames() != rejectedBefore) {
        log.event("bad-frame", "check byte wrong, frame dropped");
    }
}

void KvSimPrinter::flushRawInput()
{
    if (rawInput.isEmpty())
        return;
    log.rawReceived(rawInput);
    rawInput.clear();
}

void KvSimPrinter::takeFrame(const KvSimFrame& frame, Clock::time_point now, std::vector<KvSimReply>& replies)
{
    // Logged under a word of its own, so that a "recv" line always means a
    // frame the printer took.
    if (power != Power::Answering) {
        log.event(power == Power::Gone ? "drop-gone" : "drop-restarting", KvSimLog::describeFrame(frame.raw));
        return;
    }
    log.frameReceived(frame.raw);
    answerFrame(frame, now, replies);
}

bool KvSimPrinter::inBootWindow(Clock::time_point now) const
{
    return now - powerOn < std::chrono::milliseconds(config.bootWindowMs);
}

void KvSimPrinter::answerFrame(const KvSimFrame& frame, Clock::time_point now, std::vector<KvSimReply>& replies)
{
    // Every reply carries the request's command and parameter; the head byte
    // is echoed, the program does not look at it.
    const auto reply = [&](const QByteArray& data = {}, uint32_t baudAfter = 0, bool restartAfter = false) {
        replies.push_back({frameBytes(frame.head, frame.cmd, frame.para, data), true, baudAfter, restartAfter});
    };
    switch (frame.cmd) {
    case kCmdIdentify:
        reply(identificationText());
        return;
    case kCmdBaudRate:
        reply({}, frame.para);  // answered at the old rate, then switched
        return;
    case kCmdUpdateControl:
        if (frame.para == kUpdateFinish) {
            // The new firmware starts once the answer is out, at the power-on rate.
            if (finishUpdate())
                reply({}, 0, true);
            return;
        }
        if (frame.para == 0) {
            firmware.clear();
            updateStarted = true;
        }
        reply();
        return;
    case kCmdUpdateData:
        if (storeUpdateData(frame.para, frame.data))
            reply();
        return;
    default:
        break;
    }
    // Any other command is a memory access: without data a read of one
    // piece, with data a write (fonts) at the address in para.
    if (frame.data.isEmpty())
        reply(readPiece(frame.para));
    else if (writeMemory(frame.para, frame.data, now))
        reply();
}

QByteArray KvSimPrinter::identificationText() const
{
    QByteArray text = config.identification;
    if (config.packetSize != 0)
        text += " PaketSize:" + QByteArray::number(config.packetSize);
    text.append('\0');  // zero-terminated, as real printers answer
    return text;
}

QByteArray KvSimPrinter::readPiece(uint32_t address) const
{
    // Always a whole piece; bytes past the end of memory read as erased flash.
    QByteArray piece(kReadPieceSize, static_cast<char>(kErasedByte));
    const qint64 size = config.memory.size();
    for (int i = 0; i < kReadPieceSize; ++i) {
        const qint64 at = static_cast<qint64>(address) + i;
        if (at < size)
            piece[i] = config.memory[static_cast<int>(at)];
    }
    return piece;
}

bool KvSimPrinter::storeUpdateData(uint32_t offset, const QByteArray& data)
{
    // A printer that restarted has lost the update it was taking: image data
    // without a start request since power-on would leave a hole in front.
    if (!updateStarted) {
        log.event("refused", "update data at 0x" + QByteArray::number(offset, 16) + " without a start request");
        return false;
    }
    const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(data.size());
    if (end > kMaxImageSize) {
        log.event("refused", "update data at 0x" + QByteArray::number(offset, 16) + " beyond the largest image");
        return false;
    }
    if (static_cast<uint64_t>(firmware.size()) < end)
        firmware.resize(static_cast<int>(end));  // a gap would be a lost packet; it shows in the dump
    std::copy(data.begin(), data.end(), firmware.begin() + offset);
    return true;
}

bool KvSimPrinter::writeMemory(uint32_t address, const QByteArray& data, Clock::time_point now)
{
    const uint64_t end = static_cast<uint64_t>(address) + static_cast<uint64_t>(data.size());
    if (end > static_cast<uint64_t>(config.memory.size())) {
        // A write that does not fit is not acknowledged, as a printer would
        // refuse an address outside its flash.
        log.event("refused", "write of " + QByteArray::number(data.size()) + " bytes at 0x"
                                 + QByteArray::number(address, 16).toUpper() + " outside memory (0x"
                                 + QByteArray::number(config.memory.size(), 16).toUpper()
                                 + " bytes; --memory-size)");
        return false;
    }
    std::copy(data.begin(), data.end(), config.memory.begin() + address);
    if (config.corruptWrites) {
        const uint32_t last = address + static_cast<uint32_t>(data.size()) - 1;
        config.memory[static_cast<int>(last)] = static_cast<char>(~static_cast<uint8_t>(data.back()));
        log.event("corrupt-write", "0x" + QByteArray::number(last, 16).toUpper() + " stored inverted");
    }
    memoryUnsaved = true;
    memorySaveDue = now + std::chrono::milliseconds(kMemoryDumpQuietMs);
    return true;
}

void KvSimPrinter::restart(Clock::time_point now)
{
    log.event("restart", "power cycle");
    powerOn = now;
    reader = KvSimFrameReader(config.verifyChecks);
    rawInput.clear();
    firmware.clear();
    updateStarted = false;
    if (power != Power::Answering)
        comeBack();
}

bool KvSimPrinter::finishUpdate()
{
    if (!updateStarted) {
        log.event("refused", "finish request without a start request");
        return false;
    }
    updateStarted = false;
    ++updatesFinished;
    saveDump(QString("firmware-%1.bin").arg(updatesFinished), firmware);
    decideIdentificationOnReturn();
    // Without a restart that takes time nothing can reach the printer in
    // between: it is back at once.
    if (config.restartMs == 0 && !config.neverReturn)
        comeBack();
    else
        power = Power::GoingDown;
    return true;
}

void KvSimPrinter::decideIdentificationOnReturn()
{
    identificationOnReturn = config.identification;
    if (config.refuseImage) {
        log.event("image-refused", "identification stays " + config.identification);
        return;
    }
    // One that never comes back is only brought back by a power cycle, as
    // it was before the update.
    const QByteArray named = identificationInImage(firmware);
    if (named.isEmpty() || config.neverReturn)
        return;
    identificationOnReturn = named;
    log.event("identification", named + " after the restart");
}

QByteArray KvSimPrinter::identificationInImage(const QByteArray& image)
{
    const int marker = image.indexOf(kImageIdMarker);
    if (marker < 0)
        return {};
    QByteArray text = image.mid(marker + static_cast<int>(std::strlen(kImageIdMarker)), kImageIdMaxBytes);
    const auto end = std::find_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; });
    text.truncate(static_cast<int>(end - text.begin()));
    while (text.startsWith(' '))
        text.remove(0, 1);
    while (text.endsWith(' '))
        text.chop(1);
    return text;
}

void KvSimPrinter::restartAfterUpdate(Clock::time_point out)
{
    if (power != Power::GoingDown)
        return;
    if (config.neverReturn) {
        power = Power::Gone;
        log.event("restart", "after the update, never answers again");
        return;
    }
    power = Power::Restarting;
    awakeAt = out + std::chrono::milliseconds(config.restartMs);
    log.event("restart", "after the update, silent for " + QByteArray::number(config.restartMs) + " ms");
}

void KvSimPrinter::wakeIfDue(Clock::time_point now)
{
    if (power != Power::Restarting || now < awakeAt)
        return;
    comeBack();
    // What came in during the restart is lost, a frame begun then as well.
    reader = KvSimFrameReader(config.verifyChecks);
    log.event("awake", "identifies as " + config.identification);
}

void KvSimPrinter::comeBack()
{
    power = Power::Answering;
    config.identification = identificationOnReturn;
}

KvSimPrinter::Clock::time_point KvSimPrinter::nextDue() const
{
    Clock::time_point due = Clock::time_point::max();
    if (memoryUnsaved && !config.dumpDir.isEmpty())
        due = memorySaveDue;
    if (power == Power::Restarting)
        due = std::min(due, awakeAt);
    return due;
}

void KvSimPrinter::tick(Clock::time_point now)
{
    wakeIfDue(now);
    if (memoryUnsaved && now >= memorySaveDue)
        saveMemory();
}

void KvSimPrinter::flush()
{
    if (memoryUnsaved)
        saveMemory();
}

void KvSimPrinter::saveMemory()
{
    memoryUnsaved = false;
    saveDump("memory.bin", config.memory);
}

void KvSimPrinter::saveDump(const QString& fileName, const QByteArray& bytes)
{
    if (config.dumpDir.isEmpty())
        return;
    // Written under a temporary name and renamed, so a reader never sees a
    // half-written dump.
    const QString path = QDir(config.dumpDir).filePath(fileName);
    QSaveFile file(path);
    const bool saved = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!saved)
        std::fprintf(stderr, "corvane-printer-sim: cannot write %s\n", qPrintable(path));
    log.event("dump", QFile::encodeName(fileName) + ' ' + QByteArray::number(bytes.size()) + (saved ? "" : " failed"));
}
