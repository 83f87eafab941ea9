#include "KvProtoFrame.h"

#include <algorithm>
#include <cstring>

uint8_t kvXor(const uint8_t* bytes, uint32_t len)
{
    // Eight bytes a step: XOR is bytewise, so the lanes of a 64-bit word
    // fold into the same result as one byte at a time.
    uint64_t wide = 0;
    uint32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        wide ^= word;
    }
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    auto x = static_cast<uint8_t>(wide);
    for (; i < len; ++i)
        x ^= bytes[i];
    return x;
}

void makePackage(uint8_t head, uint16_t cmd, uint32_t para, uint16_t len, const uint8_t* data,
                 uint8_t* out, uint32_t* outLength)
{
    out[0] = kFrameStart;
    out[1] = head;
    out[2] = static_cast<uint8_t>(cmd);
    out[3] = static_cast<uint8_t>(cmd >> 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>(para >> (8 * i));
    out[8] = static_cast<uint8_t>(len);
    out[9] = static_cast<uint8_t>(len >> 8);
    out[10] = kvXor(out, 10);
    out[11] = len != 0 ? kvXor(data, len) : 0;
    if (len != 0)
        std::memcpy(out + kFrameHeaderSize, data, len);
    *outLength = kFrameHeaderSize + len;
}

QByteArray makePackage(uint8_t head, uint16_t cmd, uint32_t para, const QByteArray& data)
{
    const uint16_t len = static_cast<uint16_t>(data.size());
    QByteArray frame(static_cast<int>(kFrameHeaderSize + len), '\0');
    uint32_t length = 0;
    makePackage(head, cmd, para, len, reinterpret_cast<const uint8_t*>(data.constData()),
                reinterpret_cast<uint8_t*>(frame.data()), &length);
    return frame;
}

KvProtoParser::KvProtoParser() : dataBuffer(new uint8_t[kFrameMaxData + 1]) {}

void KvProtoParser::reset(bool checksOn)
{
    headerCount = 0;
    dataCount = 0;
    headerCheckOn = checksOn;
    dataCheckOn = checksOn;
}

uint16_t KvProtoParser::cmd() const
{
    return static_cast<uint16_t>(header[2] | (header[3] << 8));
}

uint32_t KvProtoParser::para() const
{
    return static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8)
        | (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
}

uint16_t KvProtoParser::length() const
{
    return static_cast<uint16_t>(header[8] | (header[9] << 8));
}

KvProtoPackage KvProtoParser::package() const
{
    KvProtoPackage package;
    package.head = head();
    package.cmd = cmd();
    package.para = para();
    if (length() != 0)
        package.data = QByteArray(reinterpret_cast<const char*>(data()), length());
    return package;
}

bool KvProtoParser::feed(uint8_t b)
{
    if (headerCount == 0) {
        if (b == kFrameStart) {
            header[0] = b;
            headerCount = 1;
        }
        return false;
    }
    if (headerCount < kFrameHeaderSize) {
        header[headerCount++] = b;
        return headerCount == kFrameHeaderSize && headerDone();
    }
    dataBuffer[dataCount++] = b;
    return dataCount == length() && dataDone();
}

bool KvProtoParser::headerDone()
{
    dataCount = 0;
    if (headerCheckOn && kvXor(header, 10) != header[10]) {
        // Kept as received: resynchronising moves the header bytes.
        std::memcpy(rejectedHeader, header, kFrameHeaderSize);
        damage = KvParseEvent::BadHeader;
        resynchronise();
        return false;
    }
    return length() == 0 && frameDone();
}

bool KvProtoParser::dataDone()
{
    if (!dataCheckOn || kvXor(dataBuffer.get(), dataCount) == header[11])
        return frameDone();
    headerCount = 0;  // damaged data: drop the frame, wait for the next start
    damage = KvParseEvent::BadData;
    return false;
}

uint32_t KvProtoParser::consume(const uint8_t* bytes, uint32_t count, KvParseEvent* event)
{
    *event = KvParseEvent::None;
    damage = KvParseEvent::None;
    // The same steps as feed(), a block at a time: bytes before a start
    // byte are skipped with memchr, header and data bytes are copied.
    uint32_t used = 0;
    while (used < count) {
        if (headerCount == 0) {
            const void* start = std::memchr(bytes + used, kFrameStart, count - used);
            if (start == nullptr)
                return count;
            used = static_cast<uint32_t>(static_cast<const uint8_t*>(start) - bytes) + 1;
            header[0] = kFrameStart;
            headerCount = 1;
            continue;
        }
        if (headerCount < kFrameHeaderSize) {
            const uint32_t block = std::min(kFrameHeaderSize - headerCount, count - used);
            std::memcpy(header + headerCount, bytes + used, block);
            headerCount += block;
            used += block;
            if (headerCount < kFrameHeaderSize)
                continue;
            if (headerDone()) {
                *event = KvParseEvent::Frame;
                return used;
            }
            if (damage != KvParseEvent::None) {
                *event = damage;
                return used;
            }
            continue;
        }
        const uint32_t block = std::min<uint32_t>(length() - dataCount, count - used);
        std::memcpy(dataBuffer.get() + dataCount, bytes + used, block);
        dataCount += block;
        used += block;
        if (dataCount == length()) {
            *event = dataDone() ? KvParseEvent::Frame : damage;
            return used;
        }
    }
    return used;
}

bool KvProtoParser::frameDone()
{
    // The header and data stay readable until the next byte arrives.
    headerCount = 0;
    dataCount = 0;
    return true;
}

void KvProtoParser::resynchronise()
{
    // A later 0x03 in the damaged header may be the real start. With 11 bytes
    // left (position 1) it is taken only when those bytes already form a
    // header whose check agrees.
    for (uint32_t i = 1; i < kFrameHeaderSize; ++i) {
        if (header[i] != kFrameStart)
            continue;
        if (i == 1 && kvXor(header + 1, 11) != 0)
            continue;
        std::memmove(header, header + i, kFrameHeaderSize - i);
        headerCount = kFrameHeaderSize - i;
        return;
    }
    headerCount = 0;
}
