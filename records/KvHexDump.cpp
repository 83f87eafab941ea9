/*
 * Builds the dump one row at a time into a Latin-1 byte array. The QString form first limits the
 * count to the array's size, while the raw form relies on its caller for that.
 */
#include "KvHexDump.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRowBytes = 16;
const char kHexDigits[] = "0123456789ABCDEF";

char shownCharacter(uint8_t b)
{
    return b >= 0x20 && b <= 0x7F ? static_cast<char>(b) : ' ';
}

void appendRow(QByteArray& text, uint32_t rowAddress, const uint8_t* row, int length)
{
    char address[16];
    // For 0x001A0010 this gives "001A-0010" and two blanks, 11 characters.
    std::snprintf(address, sizeof address, "%04X-%04X  ", rowAddress >> 16, rowAddress & 0xFFFF);
    text += address;
    for (int i = 0; i < length; ++i) {
        if (i > 0)
            text += ' ';
        text += kHexDigits[row[i] >> 4];
        text += kHexDigits[row[i] & 0x0F];
    }
    text += "  ";
    for (int i = 0; i < length; ++i)
        text += shownCharacter(row[i]);
    text += '\n';
}

}  // namespace

QByteArray kvHexDumpRows(uint32_t address, const uint8_t* bytes, int count)
{
    const int n = std::max(count, 0);
    QByteArray text;
    // A full row takes 77 bytes: 11 of address, 47 of pairs and blanks, 2 blanks, 16 characters
    // and the line feed, which 3 * kRowBytes (48) leaves room for.
    text.reserve((n / kRowBytes + 1) * (11 + 3 * kRowBytes + 2 + kRowBytes));
    for (int start = 0; start < n; start += kRowBytes)
        appendRow(text, address + static_cast<uint32_t>(start), bytes + start, std::min(kRowBytes, n - start));
    return text;
}

QString formatHexDump(uint32_t address, const QByteArray& bytes, int count)
{
    const int n = std::clamp(count, 0, bytes.size());
    // Only ASCII characters (the byte column shows 0x20..0x7F at most).
    return QString::fromLatin1(kvHexDumpRows(address, reinterpret_cast<const uint8_t*>(bytes.constData()), n));
}
