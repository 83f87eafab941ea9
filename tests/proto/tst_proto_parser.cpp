// The receive parser's block form (consume: memchr to the next start byte,
// header and data copied in runs, the checks folded eight bytes at a time)
// against a byte-at-a-time parser written here from the frame format, on
// seeded random streams of good, damaged and cut-off frames, noise and
// stray start bytes, cut into random pieces. Every event must come at the
// same byte with the same fields, and every packet with the same bytes.
//
// The run is seeded: CORVANE_PARSER_SEED=N repeats one; a failure names
// the seed and the stream.

#include "KvProtoFrame.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 0 start 0x03 | 1 head | 2 cmd(2) | 4 para(4) | 8 len(2) | 10 XOR of
// bytes 0..9 | 11 XOR of the data | 12 data; fields little-endian.
constexpr uint8_t kStart = 0x03;
constexpr size_t kHeaderSize = 12;

uint8_t xorOf(const uint8_t* bytes, size_t count)
{
    uint8_t x = 0;
    for (size_t i = 0; i < count; ++i)
        x ^= bytes[i];
    return x;
}

// What one byte completed: a frame, a header whose check failed, or a
// frame whose data check failed.
struct ParseRecord {
    KvParseEvent event = KvParseEvent::None;
    size_t end = 0;  // stream index just past the byte
    // A frame or damaged data: the header's fields; a damaged header: its
    // twelve bytes as received.
    uint8_t head = 0;
    uint16_t cmd = 0;
    uint32_t para = 0;
    uint16_t length = 0;
    QByteArray bytes;  // the data, or the damaged header

    bool operator==(const ParseRecord& o) const
    {
        return event == o.event && end == o.end && head == o.head && cmd == o.cmd && para == o.para
            && length == o.length && bytes == o.bytes;
    }

    std::string describe() const
    {
        static const char* const names[] = {"none", "frame", "bad-header", "bad-data"};
        return std::string(names[int(event)]) + " ending at " + std::to_string(end) + " head=" + std::to_string(head)
            + " cmd=" + std::to_string(cmd) + " para=" + std::to_string(para) + " len=" + std::to_string(length)
            + " bytes(" + std::to_string(bytes.size()) + ")=" + bytes.left(16).toHex().toStdString()
            + (bytes.size() > 16 ? "..." : "");
    }
};

// The frame format read one byte at a time. Between frames every byte up
// to a start byte is dropped. With checks on, a frame with data whose XOR
// disagrees with byte 11 is dropped whole; a header whose byte 10 disagrees
// is dropped, and the start of the next frame is looked for inside it,
// after its own start byte. A start byte found there whose check byte is
// already in (the one right behind the damaged start) is taken only if
// that check agrees.
class ByteAtATimeParser {
public:
    explicit ByteAtATimeParser(bool checks) : checks(checks) {}

    std::optional<ParseRecord> take(uint8_t b, size_t at)
    {
        if (header.empty()) {
            if (b == kStart)
                header.push_back(b);
            return std::nullopt;
        }
        if (header.size() < kHeaderSize) {
            header.push_back(b);
            return header.size() == kHeaderSize ? headerComplete(at) : std::nullopt;
        }
        data.push_back(b);
        return data.size() == length() ? dataComplete(at) : std::nullopt;
    }

    bool idle() const { return header.empty(); }

private:
    size_t length() const { return size_t(header[8] | (header[9] << 8)); }

    ParseRecord fields(KvParseEvent event, size_t at) const
    {
        ParseRecord r;
        r.event = event;
        r.end = at + 1;
        r.head = header[1];
        r.cmd = uint16_t(header[2] | (header[3] << 8));
        r.para = uint32_t(header[4]) | (uint32_t(header[5]) << 8) | (uint32_t(header[6]) << 16)
            | (uint32_t(header[7]) << 24);
        r.length = uint16_t(length());
        r.bytes = QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size()));
        return r;
    }

    std::optional<ParseRecord> headerComplete(size_t at)
    {
        if (checks && xorOf(header.data(), 10) != header[10]) {
            ParseRecord r;
            r.event = KvParseEvent::BadHeader;
            r.end = at + 1;
            r.bytes = QByteArray(reinterpret_cast<const char*>(header.data()), int(kHeaderSize));
            resumeInside(Bytes(header));
            return r;
        }
        if (length() != 0)
            return std::nullopt;
        const ParseRecord r = fields(KvParseEvent::Frame, at);
        header.clear();
        return r;
    }

    std::optional<ParseRecord> dataComplete(size_t at)
    {
        const bool damaged = checks && xorOf(data.data(), data.size()) != header[11];
        const ParseRecord r = fields(damaged ? KvParseEvent::BadData : KvParseEvent::Frame, at);
        header.clear();
        data.clear();
        return r;
    }

    void resumeInside(const Bytes& damaged)
    {
        header.clear();
        for (size_t i = 1; i < kHeaderSize; ++i) {
            if (damaged[i] != kStart)
                continue;
            const Bytes rest(damaged.begin() + long(i), damaged.end());
            const bool checkByteIn = rest.size() > 10;
            if (checkByteIn && xorOf(rest.data(), 10) != rest[10])
                continue;
            header = rest;
            return;
        }
    }

    bool checks;
    Bytes header;
    Bytes data;
};

// Random streams of what a line can carry. Frames are built here with the
// plain XOR above, not with the code under test.
class StreamMaker {
public:
    explicit StreamMaker(uint32_t seed) : random(seed) {}

    Bytes stream(bool withLargestFrames)
    {
        Bytes out;
        const int items = 10 + below(50);
        for (int i = 0; i < items; ++i)
            appendItem(out);
        if (withLargestFrames) {
            append(out, frame(65535 - below(8)));
            out.insert(out.end(), kStart);  // one stray start before the cut-off one
            const Bytes large = frame(60000 + below(5536));
            out.insert(out.end(), large.begin(), large.begin() + long(below(int(large.size()))));
        }
        return out;
    }

    // Mostly small pieces, now and then single bytes or whole runs.
    std::vector<size_t> pieces(size_t total)
    {
        std::vector<size_t> sizes;
        for (size_t left = total; left > 0;) {
            size_t size = 0;
            switch (below(4)) {
            case 0: size = 1; break;
            case 1: size = 1 + size_t(below(13)); break;
            case 2: size = 1 + size_t(below(300)); break;
            default: size = 1 + size_t(below(70000)); break;
            }
            size = std::min(size, left);
            sizes.push_back(size);
            left -= size;
        }
        return sizes;
    }

    bool chance(int oneIn) { return below(oneIn) == 0; }

private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    uint8_t anyByte() { return uint8_t(below(256)); }
    // Random bytes with start bytes far more often than one in 256.
    uint8_t lineByte() { return chance(12) ? kStart : anyByte(); }

    static void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

    size_t dataLength()
    {
        switch (below(10)) {
        case 0: return 0;
        case 1: case 2: case 3: case 4: case 5: return size_t(below(25));  // around the eight-byte steps
        case 6: case 7: case 8: return size_t(below(700));
        default: return size_t(below(5000));
        }
    }

    Bytes frame(size_t length)
    {
        Bytes f(kHeaderSize + length);
        f[0] = kStart;
        for (size_t i = 1; i < 10; ++i)
            f[i] = lineByte();
        f[8] = uint8_t(length);
        f[9] = uint8_t(length >> 8);
        f[10] = xorOf(f.data(), 10);
        for (size_t i = 0; i < length; ++i)
            f[kHeaderSize + i] = lineByte();
        // Without data byte 11 is not checked; let it be anything then.
        f[11] = length != 0 ? xorOf(f.data() + kHeaderSize, length) : anyByte();
        return f;
    }

    void appendItem(Bytes& out)
    {
        switch (below(10)) {
        case 0: case 1: case 2:  // a good frame
            append(out, frame(dataLength()));
            break;
        case 3: {  // a frame with one to three bytes damaged anywhere
            Bytes f = frame(dataLength());
            for (int n = 1 + below(3); n > 0; --n)
                f[size_t(below(int(f.size())))] ^= uint8_t(1 + below(255));
            append(out, f);
            break;
        }
        case 4: {  // a frame cut off
            const Bytes f = frame(dataLength());
            out.insert(out.end(), f.begin(), f.begin() + long(below(int(f.size()))));
            break;
        }
        case 5:  // noise
            for (int n = below(64); n > 0; --n)
                out.push_back(lineByte());
            break;
        case 6:  // a run of start bytes
            out.insert(out.end(), size_t(1 + below(14)), kStart);
            break;
        case 7: case 8: {  // a good frame starting inside what looks like a header before it
            out.push_back(kStart);
            for (int n = below(11); n > 0; --n)
                out.push_back(lineByte());
            append(out, frame(dataLength()));
            break;
        }
        default: {  // a frame whose header check byte is off by one bit
            Bytes f = frame(dataLength());
            f[10] ^= uint8_t(1 << below(8));
            append(out, f);
            break;
        }
        }
    }

    std::mt19937 random;
};

ParseRecord recordOf(const KvProtoParser& parser, KvParseEvent event, size_t end)
{
    ParseRecord r;
    r.event = event;
    r.end = end;
    if (event == KvParseEvent::BadHeader) {
        r.bytes = QByteArray(reinterpret_cast<const char*>(parser.badHeader()), int(kHeaderSize));
        return r;
    }
    r.head = parser.head();
    r.cmd = parser.cmd();
    r.para = parser.para();
    r.length = parser.length();
    r.bytes = QByteArray(reinterpret_cast<const char*>(parser.data()), parser.length());
    return r;
}

struct ParseRun {
    std::vector<ParseRecord> records;
    std::vector<bool> idleAfterPiece;
};

ParseRun byBlocks(KvProtoParser& parser, const Bytes& stream, const std::vector<size_t>& pieces, bool checks)
{
    ParseRun run;
    parser.reset(checks);  // the same parser across streams: a cut-off frame must not carry over
    size_t at = 0;
    for (size_t size : pieces) {
        // Each piece in a buffer of its own size, so a read past it shows
        // under the address sanitizer.
        const Bytes piece(stream.begin() + long(at), stream.begin() + long(at + size));
        uint32_t offset = 0;
        while (offset < size) {
            KvParseEvent event = KvParseEvent::None;
            const uint32_t used = parser.consume(piece.data() + offset, uint32_t(size - offset), &event);
            if (used == 0 || offset + used > size) {
                ADD_FAILURE() << "consume used " << used << " of " << size - offset << " bytes at " << at + offset;
                return run;
            }
            offset += used;
            if (event != KvParseEvent::None)
                run.records.push_back(recordOf(parser, event, at + offset));
            else if (offset != size)
                ADD_FAILURE() << "consume stopped at " << at + offset << " without an event";
        }
        at += size;
        run.idleAfterPiece.push_back(parser.isIdle());
    }
    return run;
}

ParseRun byReference(const Bytes& stream, const std::vector<size_t>& pieces, bool checks)
{
    ParseRun run;
    ByteAtATimeParser reference(checks);
    size_t at = 0;
    for (size_t size : pieces) {
        for (size_t end = at + size; at < end; ++at)
            if (std::optional<ParseRecord> r = reference.take(stream[at], at))
                run.records.push_back(*r);
        run.idleAfterPiece.push_back(reference.idle());
    }
    return run;
}

// The parser's own byte-at-a-time path: the frames it completes.
std::vector<ParseRecord> framesByFeed(KvProtoParser& parser, const Bytes& stream, bool checks)
{
    std::vector<ParseRecord> frames;
    parser.reset(checks);
    for (size_t i = 0; i < stream.size(); ++i)
        if (parser.feed(stream[i]))
            frames.push_back(recordOf(parser, KvParseEvent::Frame, i + 1));
    return frames;
}

void expectSameRecords(const std::vector<ParseRecord>& got, const std::vector<ParseRecord>& expected)
{
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        if (!(got[i] == expected[i])) {
            ADD_FAILURE() << "record " << i << " differs:\n  got      " << got[i].describe() << "\n  expected "
                          << expected[i].describe();
            return;
        }
    }
    EXPECT_EQ(got.size(), expected.size());
}

uint32_t runSeed()
{
    bool given = false;
    const uint32_t seed = qEnvironmentVariable("CORVANE_PARSER_SEED").toUInt(&given, 0);
    return given ? seed : std::random_device{}();
}

}  // namespace

TEST(ReceiveParser, BlockFormAgreesWithTheByteAtATimeDefinitionOnRandomStreams)
{
    const uint32_t seed = runSeed();
    SCOPED_TRACE("parser seed " + std::to_string(seed) + " (repeat with CORVANE_PARSER_SEED="
                 + std::to_string(seed) + ")");
    KvProtoParser blocks;
    KvProtoParser bytes;
    size_t events[4] = {};
    for (uint32_t n = 0; n < 300 && !HasFailure(); ++n) {
        SCOPED_TRACE("stream " + std::to_string(n));
        StreamMaker maker(seed + n);
        const bool checks = !maker.chance(5);
        const Bytes stream = maker.stream(n % 50 == 0);
        const std::vector<size_t> pieces = maker.pieces(stream.size());

        const ParseRun expected = byReference(stream, pieces, checks);
        const ParseRun got = byBlocks(blocks, stream, pieces, checks);
        expectSameRecords(got.records, expected.records);
        EXPECT_EQ(got.idleAfterPiece, expected.idleAfterPiece);

        std::vector<ParseRecord> expectedFrames;
        for (const ParseRecord& r : expected.records) {
            ++events[int(r.event)];
            if (r.event == KvParseEvent::Frame)
                expectedFrames.push_back(r);
        }
        expectSameRecords(framesByFeed(bytes, stream, checks), expectedFrames);
    }
    // The streams reached every kind of event, many times over.
    EXPECT_GT(events[int(KvParseEvent::Frame)], 1000u);
    EXPECT_GT(events[int(KvParseEvent::BadHeader)], 300u);
    EXPECT_GT(events[int(KvParseEvent::BadData)], 100u);
}

TEST(ReceiveParser, EightByteChecksumFoldingAgreesWithByteAtATime)
{
    std::mt19937 random(7);
    Bytes buffer(300);
    for (uint8_t& b : buffer)
        b = uint8_t(random());
    // Every length up to a few words, from every alignment.
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 0; offset + length <= buffer.size(); ++length)
            ASSERT_EQ(kvXor(buffer.data() + offset, uint32_t(length)), xorOf(buffer.data() + offset, length))
                << "offset " << offset << ", length " << length;
}
