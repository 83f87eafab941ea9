#pragma once
// The printer frame, used in both directions (little-endian fields):
//   0 start 0x03 | 1 head | 2 cmd(2) | 4 para(4) | 8 len(2)
//   10 XOR of bytes 0..9 | 11 XOR of the data | 12 data (len bytes)

#include <QByteArray>

#include <cstdint>
#include <memory>

constexpr uint8_t kFrameStart = 0x03;
constexpr uint32_t kFrameHeaderSize = 12;
constexpr uint32_t kFrameMaxData = 0xFFFF;
// A UDP frame travels in one IPv4 datagram, whose payload is at most 65507
// bytes: the largest packet a network printer can be sent.
constexpr uint32_t kMostUdpDatagramPayload = 65507;
constexpr uint32_t kMostUdpPacketSize = kMostUdpDatagramPayload - kFrameHeaderSize;

// Writes one frame into out (at least 12 + len bytes) and sets *outLength to 12 + len.
void makePackage(uint8_t head, uint16_t cmd, uint32_t para, uint16_t len, const uint8_t* data,
                 uint8_t* out, uint32_t* outLength);
// The same frame as a byte array.
QByteArray makePackage(uint8_t head, uint16_t cmd, uint32_t para, const QByteArray& data);

uint8_t kvXor(const uint8_t* bytes, uint32_t len);

// One received packet as queued for the exchanges.
struct KvProtoPackage {
    uint8_t head = 0;
    uint16_t cmd = 0;
    uint32_t para = 0;
    QByteArray data;
};
// Moved by memmove in the receive queue, which thus keeps its one block.
Q_DECLARE_TYPEINFO(KvProtoPackage, Q_MOVABLE_TYPE);

// What the byte that ended a consume() run did.
enum class KvParseEvent {
    None,       // the run was used up inside a frame or between frames
    Frame,      // it completed a frame, readable until the next byte
    BadHeader,  // it completed a header whose check failed (see badHeader())
    BadData,    // it completed a frame whose data check failed; header fields readable
};

// Byte-by-byte frame state machine with resynchronisation after a damaged
// header. feed() returns true when the byte completed a frame; the frame's
// fields are then readable until the next feed.
class KvProtoParser {
public:
    KvProtoParser();

    // Forgets any partial frame and sets both check flags.
    void reset(bool checksOn);
    bool feed(uint8_t b);
    // The same state machine over a run of bytes: consumes them up to and
    // including the byte that completes a frame, good or damaged (*event
    // says which), or all of them. Data bytes are copied as a block.
    uint32_t consume(const uint8_t* bytes, uint32_t count, KvParseEvent* event);
    // True while waiting for a start byte: every byte up to the next 0x03
    // is dropped.
    bool isIdle() const { return headerCount == 0; }

    uint8_t head() const { return header[1]; }
    uint16_t cmd() const;
    uint32_t para() const;
    uint16_t length() const;
    const uint8_t* data() const { return dataBuffer.get(); }
    KvProtoPackage package() const;
    // The 12 bytes of the last header whose check failed, as received.
    const uint8_t* badHeader() const { return rejectedHeader; }

    bool headerCheckOn = true;
    bool dataCheckOn = true;

private:
    void resynchronise();
    // The twelfth header byte is in: checks the header; true when it starts
    // a frame without data, which is then complete.
    bool headerDone();
    bool frameDone();
    bool dataDone();

    uint8_t header[kFrameHeaderSize] = {};
    // Set only where a check fails, so the byte-at-a-time path costs no more
    // for consume() to tell a damaged frame from a byte that completed nothing.
    KvParseEvent damage = KvParseEvent::None;
    uint8_t rejectedHeader[kFrameHeaderSize] = {};
    uint32_t headerCount = 0;
    std::unique_ptr<uint8_t[]> dataBuffer;  // 65536 bytes, allocated once
    uint32_t dataCount = 0;
};
