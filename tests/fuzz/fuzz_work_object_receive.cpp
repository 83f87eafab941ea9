// The engine's receive entry, KvProtoEngine::parseReceivedData, as a
// channel's receive calls it: a byte stream cut into chunks of any size.
// Checks:
//  - the packets queued are exactly those of the byte-by-byte parser fed the
//    same stream (the block path copies data bytes in runs);
//  - every queued packet is the frame that ends where it completed, in order
//    and without overlap, and with checks on its header and data check bytes
//    agree;
//  - the "a" count is the run of 0x61 at the end of the stream;
//  - frames of any length up to 65535 bytes are handled.
//
// Input: byte 0 holds flags (bit 0 checks on, bit 1 build the stream from a
// script, so long well-formed and damaged frames are easy to reach); byte 1
// seeds the chunk sizes; the rest is the stream, or the script.
#include "KvProtoFrame.h"
#include "KvProtoEngine.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kBootByte = 0x61;
// Two frames of the greatest length and change; longer streams only slow
// the run down.
constexpr size_t kMostStreamBytes = 160 * 1024;

void dropDebugOutput(QtMsgType type, const QMessageLogContext&, const QString&)
{
    // The receive path traces every packet; only real warnings matter here.
    if (type == QtFatalMsg)
        std::abort();
}

void append(Bytes& out, const QByteArray& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Script steps, one opcode byte each, then their operands:
//   0: raw bytes, count (1 byte), the bytes
//   1: a well-formed frame, length (2 bytes), cmd (1), para (1), data seed (1)
//   2: the same frame with one byte flipped, position (2 bytes) first
//   3: a run of "a", count (1 byte)
Bytes buildFromScript(const uint8_t* script, size_t size)
{
    Bytes out;
    size_t at = 0;
    const auto take = [&](size_t n) {
        uint32_t value = 0;
        for (size_t i = 0; i < n && at < size; ++i)
            value |= uint32_t(script[at++]) << (8 * i);
        return value;
    };
    while (at < size && out.size() < kMostStreamBytes) {
        const uint32_t op = take(1) % 4;
        if (op == 0) {
            const uint32_t count = take(1);
            for (uint32_t i = 0; i < count && at < size; ++i)
                out.push_back(script[at++]);
        } else if (op == 3) {
            out.insert(out.end(), take(1), kBootByte);
        } else {
            const uint32_t flip = op == 2 ? take(2) : 0;
            const uint32_t length = take(2);
            const uint16_t cmd = uint16_t(take(1));
            const uint32_t para = take(1) * 0x01010101u;
            std::mt19937 random(take(1));
            QByteArray data(int(length), '\0');
            for (char& b : data)
                b = char(random());
            QByteArray frame = makePackage(0xFF, cmd, para, data);
            if (op == 2) {
                const int at = int(flip % uint32_t(frame.size()));
                frame[at] = char(uint8_t(frame[at]) ^ 0x5A);
            }
            append(out, frame);
        }
    }
    return out;
}

struct ReferencePackage {
    KvProtoPackage package;
    size_t end;  // stream index just past the frame's last byte
};

std::vector<ReferencePackage> parseByteByByte(const Bytes& stream, bool checksOn)
{
    static KvProtoParser reference;
    reference.reset(checksOn);
    std::vector<ReferencePackage> packages;
    for (size_t i = 0; i < stream.size(); ++i)
        if (reference.feed(stream[i]))
            packages.push_back({reference.package(), i + 1});
    return packages;
}

// The frame of a packet is the 12 + N bytes up to where it completed: they
// must not reach back into the previous frame, and with checks on both check
// bytes must agree.
bool standsInStream(const Bytes& stream, size_t previousEnd, const ReferencePackage& found, bool checksOn)
{
    const size_t length = size_t(found.package.data.size());
    const size_t size = kFrameHeaderSize + length;
    if (found.end < previousEnd + size)
        return false;
    const uint8_t* frame = stream.data() + found.end - size;
    const QByteArray rebuilt = makePackage(frame[1], found.package.cmd, found.package.para, found.package.data);
    if (frame[0] != kFrameStart || std::memcmp(frame + 2, rebuilt.constData() + 2, 8) != 0
        || std::memcmp(frame + kFrameHeaderSize, rebuilt.constData() + kFrameHeaderSize, length) != 0)
        return false;
    if (!checksOn)
        return true;
    return frame[10] == uint8_t(rebuilt[10]) && (length == 0 || frame[11] == uint8_t(rebuilt[11]));
}

int32_t trailingARun(const Bytes& stream)
{
    int32_t run = 0;
    for (auto it = stream.rbegin(); it != stream.rend() && *it == kBootByte; ++it)
        ++run;
    return run;
}

void feedInChunks(KvProtoEngine& engine, const Bytes& stream, uint8_t chunkSeed)
{
    std::mt19937 random(chunkSeed);
    size_t at = 0;
    while (at < stream.size()) {
        // Mostly small chunks, now and then whole UDP-sized ones.
        const size_t limit = random() % 8 == 0 ? 1024 : 1 + random() % 40;
        const size_t n = std::min(limit, stream.size() - at);
        engine.parseReceivedData(stream.data() + at, static_cast<uint32_t>(n));
        at += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(dropDebugOutput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool checksOn = (data[0] & 1) != 0;
    const bool scripted = (data[0] & 2) != 0;
    const uint8_t chunkSeed = data[1];
    const Bytes stream = scripted ? buildFromScript(data + 2, size - 2) : Bytes(data + 2, data + size);

    static KvProtoEngine engine;
    engine.resetReceiving(checksOn);
    feedInChunks(engine, stream, chunkSeed);

    const std::vector<ReferencePackage> expected = parseByteByByte(stream, checksOn);
    const QVector<KvProtoPackage> queued = engine.receivedPackageList();
    if (queued.size() != int(expected.size()))
        std::abort();
    size_t previousEnd = 0;
    for (int i = 0; i < queued.size(); ++i) {
        const KvProtoPackage& got = queued.at(i);
        const ReferencePackage& want = expected[size_t(i)];
        if (got.cmd != want.package.cmd || got.para != want.package.para || got.data != want.package.data)
            std::abort();
        if (!standsInStream(stream, previousEnd, want, checksOn))
            std::abort();  // queued without a whole, checked frame behind it
        previousEnd = want.end;
    }
    if (engine.bootAnswerRun() != trailingARun(stream))
        std::abort();
    return 0;
}
