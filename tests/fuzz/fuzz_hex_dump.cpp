// The flash dump text (formatHexDump) for any bytes, start address and
// count, including counts below 0 and beyond the bytes given. The text is
// read back and must give exactly the bytes shown: one row per 16 bytes,
// each headed by its own address (modulo 2^32) as "HHHH-LLLL  ", the bytes
// as upper-case pairs, two blanks, and the printable column.
//
// Input: 4 bytes of address, 4 bytes of count, then the bytes.
#include "KvHexDump.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRowBytes = 16;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    std::abort();  // lower case or anything else
}

void checkRow(const QByteArray& row, uint32_t rowAddress, const uint8_t* bytes, int count)
{
    char head[16];
    std::snprintf(head, sizeof head, "%04X-%04X  ", unsigned(rowAddress >> 16), unsigned(rowAddress & 0xFFFF));
    const int headSize = int(std::strlen(head));
    if (row.size() != headSize + 3 * count - 1 + 2 + count || !row.startsWith(head))
        std::abort();
    const char* pairs = row.constData() + headSize;
    for (int i = 0; i < count; ++i) {
        const char* pair = pairs + 3 * i;
        if (uint8_t(hexValue(pair[0]) * 16 + hexValue(pair[1])) != bytes[i])
            std::abort();
        if (i + 1 < count && pair[2] != ' ')
            std::abort();
    }
    const char* shown = pairs + 3 * count - 1;
    if (shown[0] != ' ' || shown[1] != ' ')
        std::abort();
    for (int i = 0; i < count; ++i) {
        const char expected = bytes[i] >= 0x20 && bytes[i] <= 0x7F ? char(bytes[i]) : ' ';
        if (shown[2 + i] != expected)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    uint32_t address;
    int32_t count;
    std::memcpy(&address, data, 4);
    std::memcpy(&count, data + 4, 4);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 8), int(size - 8));
    const QString text = formatHexDump(address, bytes, count);

    const int shown = std::clamp(count, 0, bytes.size());
    const QByteArray latin = text.toLatin1();
    if (QString::fromLatin1(latin) != text)
        std::abort();  // only single-byte characters belong in a dump
    if (shown == 0) {
        if (!text.isEmpty())
            std::abort();
        return 0;
    }
    if (!latin.endsWith('\n'))
        std::abort();
    const QList<QByteArray> rows = latin.left(latin.size() - 1).split('\n');
    if (rows.size() != (shown + kRowBytes - 1) / kRowBytes)
        std::abort();
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (int r = 0; r < rows.size(); ++r) {
        const int first = r * kRowBytes;
        checkRow(rows.at(r), address + uint32_t(first), raw + first, std::min(kRowBytes, shown - first));
    }
    return 0;
}
