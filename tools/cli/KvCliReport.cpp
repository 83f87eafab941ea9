#include "KvCliReport.h"

#include "KvCliConsole.h"
#include "KvHexDump.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

bool writeAll(std::FILE* stream, const QByteArray& text)
{
    return std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream)
               == static_cast<size_t>(text.size())
        && std::fflush(stream) == 0;
}

QString utf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// A read is written in pieces of this many bytes, so its text never has to
// be held whole: a long read's dump is several times the read's size.
constexpr int kDumpPieceBytes = 64 * 1024;

// Writes the text of bytes piece by piece; false at the first failed write.
template <typename PieceText>
bool writeInPieces(std::FILE* stream, const QByteArray& bytes, PieceText pieceText)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (int start = 0; start < bytes.size(); start += kDumpPieceBytes) {
        const int count = std::min(kDumpPieceBytes, bytes.size() - start);
        if (!writeAll(stream, pieceText(start, data + start, count)))
            return false;
    }
    return true;
}

QByteArray upperHex(const uint8_t* bytes, int count)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), count).toHex().toUpper();
}

}  // namespace

QByteArray kvCliFieldSafe(const QByteArray& text)
{
    // Decoded first: a C1 control arrives as two UTF-8 bytes, and a byte that
    // is no UTF-8 (a lone 0x9B is CSI to an 8-bit terminal) becomes U+FFFD
    // instead of reaching the terminal as it is.
    return kvCliTextSafe(QString::fromUtf8(text)).toUtf8();
}

QString kvCliTextSafe(const QString& text)
{
    QString safe = text;
    for (QChar& c : safe) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return safe;
}

// ---------------------------------------------------------------- plain

KvCliPlainReport::KvCliPlainReport(KvCliMessageWriter& messages_, std::FILE* results_, bool quiet_)
    : messages(messages_), results(results_), quiet(quiet_)
{
}

void KvCliPlainReport::message(const QString& text)
{
    if (quiet)
        return;
    // A message may carry the printer's own text (its identification).
    std::lock_guard<std::mutex> guard(lock);
    messages.write(kvCliTextSafe(text));
}

void KvCliPlainReport::progress(quint32 done, quint32 total)
{
    // The percentage message says it; a terminal's progress row adds the rate.
    std::lock_guard<std::mutex> guard(lock);
    messages.progress(done, total);
}

void KvCliPlainReport::waitingForPowerCycle()
{
    // Said to the operator at the terminal; a script waits for the result.
    if (quiet || !messages.isTerminal())
        return;
    std::lock_guard<std::mutex> guard(lock);
    messages.write(QStringLiteral("switch the printer off and on now; Cancel stops"));
}

void KvCliPlainReport::complaint(const QString& text)
{
    std::lock_guard<std::mutex> guard(lock);
    messages.write("corvane-cli: " + kvCliTextSafe(text));
}

bool KvCliPlainReport::writeResults(const QByteArray& text)
{
    std::lock_guard<std::mutex> guard(lock);
    return writeAll(results, text);
}

bool KvCliPlainReport::readData(uint32_t address, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    return writeInPieces(results, bytes, [address](int offset, const uint8_t* piece, int count) {
        return kvHexDumpRows(address + static_cast<uint32_t>(offset), piece, count);
    });
}

bool KvCliPlainReport::readRaw(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    return writeAll(results, bytes);
}

void KvCliPlainReport::readSaved(uint32_t, int, const QString&) {}

bool KvCliPlainReport::printer(const KvCliPrinterFound& found)
{
    return writeResults(kvCliFieldSafe(found.localAddress) + '\t' + kvCliFieldSafe(found.mac) + '\t'
                        + kvCliFieldSafe(found.address) + '\t' + kvCliFieldSafe(found.name) + '\n');
}

bool KvCliPlainReport::port(const KvCliPortEntry& entry)
{
    // Names and descriptions are the devices' own texts.
    QString row = kvCliTextSafe(entry.kind + QLatin1Char(' ') + entry.name);
    if (!entry.description.isEmpty())
        row += QLatin1Char('\t') + kvCliTextSafe(entry.description);
    return writeResults(kvCliEncode(row) + '\n');
}

namespace {

// "Search Failed: no usable network", in the form of the operations' final messages.
QString commandFailureText(const KvCliOutcome& outcome)
{
    QString title = kvCliCommandName(outcome.command);
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title + QStringLiteral(" Failed: ") + outcome.reason;
}

}  // namespace

bool KvCliPlainReport::finish(const KvCliOutcome& outcome)
{
    std::lock_guard<std::mutex> guard(lock);
    messages.closeProgress();
    // After the messages: why the operation did not succeed, or what went
    // wrong beside a success.
    // --quiet keeps a failure's messages only, not a success's warnings.
    if (outcome.hasOperation && !(quiet && outcome.operation.succeeded())) {
        for (const QString& text : kvOutcomeLines(outcome.operation))
            messages.write(kvCliTextSafe(text));
    }
    if (!outcome.reason.isEmpty())
        messages.write(kvCliTextSafe(commandFailureText(outcome)));
    return true;
}

// ---------------------------------------------------------------- JSON

KvCliJsonReport::KvCliJsonReport(std::FILE* results_) : results(results_) {}

bool KvCliJsonReport::writeObject(const QJsonObject& object)
{
    std::lock_guard<std::mutex> guard(lock);
    return writeAll(results, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void KvCliJsonReport::message(const QString& text)
{
    writeObject({{"type", "message"}, {"text", text}});
}

QJsonObject KvCliJsonReport::progressObject(quint32 done, quint32 total)
{
    // Two decimals, as the percentage message shows it; nothing to move is done.
    const double percent = total == 0 ? 100.0 : std::round(done * 10000.0 / total) / 100.0;
    return {{"type", "progress"}, {"done", static_cast<qint64>(done)}, {"total", static_cast<qint64>(total)},
            {"percent", percent}};
}

void KvCliJsonReport::progress(quint32 done, quint32 total)
{
    writeObject(progressObject(done, total));
}

void KvCliJsonReport::complaint(const QString& text)
{
    writeObject({{"type", "error"}, {"text", text}});
}

bool KvCliJsonReport::readData(uint32_t address, const QByteArray& bytes)
{
    // The data is written with the result object, in pieces (finish()).
    std::lock_guard<std::mutex> guard(lock);
    readFields = {{"address", static_cast<qint64>(address)}, {"length", bytes.size()}};
    readBytes = bytes;
    readToResults = true;
    return true;
}

void KvCliJsonReport::readSaved(uint32_t address, int length, const QString& path)
{
    std::lock_guard<std::mutex> guard(lock);
    readFields = {{"address", static_cast<qint64>(address)}, {"length", length}, {"output", path}};
}

bool KvCliJsonReport::printer(const KvCliPrinterFound& found)
{
    return writeObject({{"type", "printer"},
                        {"local_address", utf8(found.localAddress)},
                        {"mac", utf8(found.mac)},
                        {"address", utf8(found.address)},
                        {"name", utf8(found.name)}});
}

bool KvCliJsonReport::port(const KvCliPortEntry& entry)
{
    return writeObject({{"type", "port"},
                        {"kind", entry.kind},
                        {"name", entry.name},
                        {"manufacturer", entry.manufacturer},
                        {"product", entry.product},
                        {"serial_number", entry.serialNumber},
                        {"description", entry.description}});
}

QJsonObject KvCliJsonReport::resultObject(const KvCliOutcome& outcome, const QJsonObject& readFields)
{
    QJsonObject result = readFields;
    result.insert("type", "result");
    result.insert("command", kvCliCommandName(outcome.command));
    result.insert("success", outcome.exitStatus == 0);
    result.insert("exit_status", outcome.exitStatus);
    result.insert("cancelled", outcome.cancelled);
    if (outcome.command == KvCliCommand::Search)
        result.insert("printers", outcome.count);
    if (outcome.command == KvCliCommand::Ports)
        result.insert("ports", outcome.count);
    if (outcome.hasOperation)
        kvInsertOutcomeFields(&result, outcome.operation, kvCliResultStyle);
    if (!outcome.reason.isEmpty()) {
        result.insert("outcome", kvOutcomeResultName(KvOutcomeResult::Failed));
        result.insert("reason", outcome.reason);
    }
    return result;
}

bool KvCliJsonReport::finish(const KvCliOutcome& outcome)
{
    std::lock_guard<std::mutex> guard(lock);
    const QJsonObject result = resultObject(outcome, readFields);
    if (!readToResults)
        return writeAll(results, QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n');
    // The read's data as its last member, written piece by piece: the
    // compact object without its closing brace, then "data".
    QByteArray head = QJsonDocument(result).toJson(QJsonDocument::Compact);
    head.chop(1);
    return writeAll(results, head + ",\"data\":\"")
        && writeInPieces(results, readBytes, [](int, const uint8_t* piece, int count) { return upperHex(piece, count); })
        && writeAll(results, "\"}\n");
}
