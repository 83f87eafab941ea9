#include "KvPacketTrace.h"

#include <QByteArray>
#include <QTime>

#include <algorithm>

Q_LOGGING_CATEGORY(kvPacketTrace, "corvane.packets", QtWarningMsg)

namespace {

const char* directionWord(KvTraceDirection direction)
{
    return direction == KvTraceDirection::Send ? "send" : "recv";
}

// " data=HEX" with at most kTraceShownBytes bytes, or nothing for no bytes.
QString shownBytes(const uint8_t* bytes, uint32_t count)
{
    if (count == 0 || bytes == nullptr)
        return QString();
    const int shown = static_cast<int>(std::min<uint32_t>(count, kTraceShownBytes));
    QString text = QStringLiteral(" data=")
        + QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), shown).toHex().toUpper());
    if (count > static_cast<uint32_t>(shown))
        text += QStringLiteral("...");
    return text;
}

// HH:mm:ss.zzz of now. Written by hand: QTime::toString goes through QLocale,
// whose first use is not thread-safe, and the first lines of a line run come
// from several workers at once (it returned an empty text there).
QString timeOfDay()
{
    const QTime now = QTime::currentTime();
    return QString::asprintf("%02d:%02d:%02d.%03d", now.hour(), now.minute(), now.second(), now.msec());
}

void writeLine(const QString& text, const QString& source)
{
    const QString prefix = source.isEmpty() ? QString() : QLatin1Char('[') + source + QStringLiteral("] ");
    qCDebug(kvPacketTrace).noquote() << prefix + timeOfDay() + QLatin1Char(' ') + text;
}

}  // namespace

QString kvTraceFrameText(KvTraceDirection direction, const char* kind, const KvTraceFrame& frame)
{
    return QString::asprintf("%s %s head=%02X cmd=0x%04X para=0x%08X len=%u", directionWord(direction), kind,
                             frame.head, frame.cmd, frame.para, static_cast<unsigned>(frame.length))
        + shownBytes(frame.data, frame.length);
}

QString kvTraceRunText(KvTraceDirection direction, const char* kind, const uint8_t* bytes, uint32_t count)
{
    return QString::asprintf("%s %s len=%u", directionWord(direction), kind, count) + shownBytes(bytes, count);
}

void kvWriteTraceFrame(KvTraceDirection direction, const char* kind, const KvTraceFrame& frame, const QString& source)
{
    writeLine(kvTraceFrameText(direction, kind, frame), source);
}

void kvWriteTraceRun(KvTraceDirection direction, const char* kind, const uint8_t* bytes, uint32_t count,
                     const QString& source)
{
    writeLine(kvTraceRunText(direction, kind, bytes, count), source);
}
