#include "KvSimFrameReader.h"

namespace {

constexpr uint8_t kStart = 0x03;
constexpr int kHeaderSize = 12;

uint8_t xorOf(const QByteArray& bytes, int from, int count)
{
    uint8_t x = 0;
    for (int i = from; i < from + count; ++i)
        x ^= static_cast<uint8_t>(bytes[i]);
    return x;
}

uint32_t littleEndian(const QByteArray& bytes, int offset, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

}  // namespace

uint16_t KvSimFrameReader::announcedLength() const
{
    return static_cast<uint16_t>(littleEndian(collected, 8, 2));
}

bool KvSimFrameReader::feed(uint8_t b)
{
    if (collected.isEmpty()) {
        if (b == kStart)
            collected.append(static_cast<char>(b));
        return false;  // anything else outside a frame is noise on the wire or a flush
    }
    collected.append(static_cast<char>(b));
    if (collected.size() == kHeaderSize && verify && xorOf(collected, 0, 10) != static_cast<uint8_t>(collected[10])) {
        ++rejected;
        skipToNextStart();
        return false;
    }
    if (collected.size() < kHeaderSize || collected.size() < kHeaderSize + announcedLength())
        return false;
    const bool dataGood = !verify || xorOf(collected, kHeaderSize, announcedLength()) == static_cast<uint8_t>(collected[11]);
    if (!dataGood) {
        ++rejected;
        collected.clear();
        return false;
    }
    last.head = static_cast<uint8_t>(collected[1]);
    last.cmd = static_cast<uint16_t>(littleEndian(collected, 2, 2));
    last.para = littleEndian(collected, 4, 4);
    last.data = collected.mid(kHeaderSize);
    last.raw = collected;
    collected.clear();
    return true;
}

void KvSimFrameReader::skipToNextStart()
{
    // A damaged header may hide the real start byte further on; fewer than
    // 12 bytes remain after it, so no frame can complete during the shift.
    const int next = collected.indexOf(static_cast<char>(kStart), 1);
    collected = next < 0 ? QByteArray() : collected.mid(next);
}
