/*
 * Formats the simulator's wire traffic as text lines and writes them to one file. The logging
 * calls test the file handle, build their text with the frame or raw formatter and hand it to
 * writeEntry, which adds the time and flushes. Without an opened file they return before
 * formatting anything.
 */
#include "KvSimLog.h"

#include "KvSimSystem.h"


namespace {

// Raw runs can be a whole flush of 65547 zero bytes; the count tells the
// length, the first bytes tell what they were.
constexpr int kRawBytesShown = 32;

// Starts at the highest byte and shifts down, so the bytes 2E 00 give 0x002E; offset + width must
// lie within bytes.
uint32_t littleEndian(const QByteArray& bytes, int offset, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

QByteArray describeRaw(const QByteArray& bytes)
{
    QByteArray text = QByteArray::number(bytes.size()) + ' ' + bytes.left(kRawBytesShown).toHex().toUpper();
    if (bytes.size() > kRawBytesShown)
        text += "...";
    return text;
}

}  // namespace

KvSimLog::~KvSimLog()
{
    if (file)
        std::fclose(file);
}

bool KvSimLog::open(const QString& path)
{
    file = kvSimOpenForWriting(path);
    return file != nullptr;
}

QByteArray KvSimLog::describeFrame(const QByteArray& frame)
{
    // The fields read below reach up to byte 9, so a frame under 12 bytes is written as plain hex
    // instead.
    if (frame.size() < 12)
        return "short " + frame.toHex().toUpper();
    QByteArray text;
    text += "0x" + QByteArray::number(littleEndian(frame, 2, 2), 16).toUpper().rightJustified(4, '0');
    text += " 0x" + QByteArray::number(littleEndian(frame, 4, 4), 16).toUpper().rightJustified(8, '0');
    text += ' ' + QByteArray::number(littleEndian(frame, 8, 2));
    text += ' ' + frame.toHex().toUpper();
    return text;
}

void KvSimLog::frameReceived(const QByteArray& frame)
{
    if (file)
        writeEntry("recv " + describeFrame(frame));
}

void KvSimLog::frameSent(const QByteArray& frame, const QByteArray& note)
{
    if (file)
        writeEntry("send " + describeFrame(frame) + (note.isEmpty() ? QByteArray() : ' ' + note));
}

void KvSimLog::rawReceived(const QByteArray& bytes)
{
    if (file)
        writeEntry("recv-raw " + describeRaw(bytes));
}

void KvSimLog::rawSent(const QByteArray& bytes)
{
    if (file)
        writeEntry("send-raw " + describeRaw(bytes));
}

void KvSimLog::event(const QByteArray& word, const QByteArray& text)
{
    if (file)
        writeEntry(word + ' ' + text);
}

// Needs an open file, which each caller checks first.
void KvSimLog::writeEntry(const QByteArray& text)
{
    // A steady clock keeps the times from running backwards when the system time is set.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    std::fprintf(file, "%lld %s\n", static_cast<long long>(ms), text.constData());
    // Tests read the log while the simulator runs.
    std::fflush(file);
}
