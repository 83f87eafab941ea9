/*
 * Turns bytes into dump text, one row at a time: address, hexadecimal pairs, then characters. The
 * helpers append to one shared string, so their call order is the column order.
 */
#include "KvHexDump.h"

#include <algorithm>

namespace {

constexpr int kBytesPerRow = 16;

void appendHexByte(QString& text, unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    text += QLatin1Char(digits[byte >> 4]);
    text += QLatin1Char(digits[byte & 0x0F]);
}

void appendRowAddress(QString& text, uint32_t address)
{
    // 0x08001234 becomes "0800-1234" and two blanks.
    text += QString::asprintf("%04X-%04X  ", unsigned(address >> 16), unsigned(address & 0xFFFFu));
}

QChar printableOrBlank(unsigned char byte)
{
    return (byte >= 0x20 && byte <= 0x7F) ? QChar(QLatin1Char(char(byte))) : QChar(QLatin1Char(' '));
}

} // namespace

QString formatHexDump(uint32_t address, const QByteArray& bytes, int count)
{
    // Bounds every index below; zero or a negative count gives an empty string.
    const int n = std::clamp(count, 0, int(bytes.size()));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    QString text;
    // 16 pairs, blanks, characters and the address: about 70 characters a row.
    text.reserve((n / kBytesPerRow + 1) * 72);
    for (int rowStart = 0; rowStart < n; rowStart += kBytesPerRow) {
        // With 20 bytes the second row covers 16 to 19. A short row is not padded, so its
        // characters start further left.
        const int rowEnd = std::min(rowStart + kBytesPerRow, n);
        // Unsigned arithmetic: the address wraps modulo 2^32 like the printer's.
        appendRowAddress(text, address + uint32_t(rowStart));
        for (int i = rowStart; i < rowEnd; ++i) {
            if (i > rowStart)
                text += QLatin1Char(' ');
            appendHexByte(text, data[i]);
        }
        text += QLatin1String("  ");
        for (int i = rowStart; i < rowEnd; ++i)
            text += printableOrBlank(data[i]);
        text += QLatin1Char('\n');
    }
    return text;
}
