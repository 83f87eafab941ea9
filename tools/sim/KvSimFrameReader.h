#pragma once
// The printer's side of the frame format: finds frames in the received byte
// stream the way a printer's firmware would. It is deliberately written apart
// from the engine's parser, so that the simulator stays an independent
// witness of what went over the wire.

#include <QByteArray>

#include <cstdint>

struct KvSimFrame {
    uint8_t head = 0;
    uint16_t cmd = 0;
    uint32_t para = 0;
    QByteArray data;
    QByteArray raw;  // the whole frame as received
};

class KvSimFrameReader {
public:
    // verifyChecks: drop frames whose header or data check byte is wrong.
    explicit KvSimFrameReader(bool verifyChecks) : verify(verifyChecks) {}

    // Takes one byte; true when it completed a frame, which frame() then
    // holds until the next completed frame.
    bool feed(uint8_t b);

    // No frame in progress: the next byte is a start byte or lies outside
    // any frame.
    bool idle() const { return collected.isEmpty(); }
    const KvSimFrame& frame() const { return last; }
    // Frames dropped for a wrong check byte so far.
    uint32_t rejectedFrames() const { return rejected; }

private:
    void skipToNextStart();
    uint16_t announcedLength() const;

    bool verify;
    QByteArray collected;  // the frame so far, from its start byte
    KvSimFrame last;
    uint32_t rejected = 0;
};
