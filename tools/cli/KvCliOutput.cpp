/*
 * Turns messages into rows on a stream and, on a terminal, keeps a transfer's percentages on one
 * row that is overwritten in place. progress() stores the byte counts and the transfer's clock;
 * the next write() of a percentage reads them to add rate and time left, so progress() has to come
 * first. progressOpen remembers an unfinished row until a later message replaces it or
 * closeProgress() ends it.
 */
#include "KvCliOutput.h"

#include "KvCliConsole.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// Back to the row's start; the erase drops what a longer text left behind.
const char kBackToRowStart[] = "\r";
const char kEraseToEnd[] = "\x1b[K";

// Before this a rate says more about the start-up than about the link.
constexpr qint64 kRateSettledMs = 500;

QString timeLeftText(qint64 seconds)
{
    // 3725 seconds give "1:02:05" and 125 give "02:05"; hours appear only from 3600 on.
    if (seconds >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

}  // namespace

QString kvCliRateText(double bytesPerSecond)
{
    if (bytesPerSecond <= 0)
        return QString();
    if (bytesPerSecond >= 1024 * 1024)
        return QString::asprintf("%.1f MB/s", bytesPerSecond / (1024 * 1024));
    return QString::asprintf("%.0f KB/s", bytesPerSecond / 1024);
}

QString kvCliRateAndTimeLeft(quint64 movedBytes, quint64 leftBytes, qint64 elapsedMs)
{
    // Without bytes moved the rate would be zero, and the time left is divided by it.
    if (elapsedMs < kRateSettledMs || movedBytes == 0)
        return QString();
    // 1000 bytes in 1000 ms are 1000 a second; 1500 left then take 1.5 seconds, shown as "00:02
    // left".
    const double bytesPerSecond = movedBytes * 1000.0 / elapsedMs;
    // Rounded up: "00:00 left" only once nothing is left.
    const auto secondsLeft = static_cast<qint64>(std::ceil(leftBytes / bytesPerSecond));
    return QStringLiteral("  ") + kvCliRateText(bytesPerSecond) + QStringLiteral("  ") + timeLeftText(secondsLeft)
           + QStringLiteral(" left");
}

KvCliMessageWriter::KvCliMessageWriter(std::FILE* stream_, bool terminal_) : stream(stream_), terminal(terminal_) {}

KvCliMessageWriter::~KvCliMessageWriter()
{
    closeProgress();
}

bool KvCliMessageWriter::isProgress(const QString& message)
{
    static const QRegularExpression progress(QStringLiteral("^\\d+\\.\\d\\d%$"));
    return progress.match(message).hasMatch();
}

void KvCliMessageWriter::write(const QString& message)
{
    const QByteArray text = kvCliEncode(message);
    if (!terminal) {
        std::fprintf(stream, "%s\n", text.constData());
    } else if (isProgress(message)) {
        const QByteArray rate = transferClock.isValid()
                                    ? kvCliRateAndTimeLeft(lastDone - firstDone, lastTotal - lastDone,
                                                           transferClock.elapsed())
                                          .toLatin1()
                                    : QByteArray();
        std::fprintf(stream, "%s%s%s%s", kBackToRowStart, text.constData(), rate.constData(), kEraseToEnd);
        progressOpen = true;
    } else {
        // The message after a transfer ("Download Success") takes the place
        // of its progress row.
        std::fprintf(stream, "%s%s%s\n", progressOpen ? kBackToRowStart : "", text.constData(),
                     progressOpen ? kEraseToEnd : "");
        progressOpen = false;
    }
    // A progress row has no line feed, so a buffered stream could hold it back without this.
    std::fflush(stream);
}

void KvCliMessageWriter::progress(quint32 done, quint32 total)
{
    // An equal count keeps the clock running. firstDone leaves out what was done at the start:
    // from 4096 to 8192, only 4096 bytes enter the rate.
    if (!transferClock.isValid() || total != lastTotal || done < lastDone) {
        transferClock.start();
        firstDone = done;
    }
    lastDone = done;
    lastTotal = total;
}

void KvCliMessageWriter::closeProgress()
{
    // A second call, such as the destructor's after an earlier close, adds no further line feed.
    if (!progressOpen)
        return;
    std::fputc('\n', stream);
    std::fflush(stream);
    progressOpen = false;
}
