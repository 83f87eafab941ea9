#pragma once
// What the printer's memory must hold after the operations so far. A font
// write that failed may have landed packet by packet, so each byte it
// touched may hold its old value or any value written since: the model
// keeps those candidates until a successful read or write settles the byte.

#include <QByteArray>

#include <cstdint>
#include <vector>

class PrinterMemoryModel {
public:
    explicit PrinterMemoryModel(const QByteArray& initial);

    uint32_t size() const { return uint32_t(known.size()); }

    // A write that was acknowledged as a whole.
    void written(uint32_t address, const QByteArray& bytes);
    // A write that failed somewhere: every byte may or may not have changed.
    void maybeWritten(uint32_t address, const QByteArray& bytes);

    // Index of the first byte of `bytes` (read from address) that the
    // printer cannot hold, or -1 when all may be right. Past the end of
    // memory the printer reads 0xFF.
    int firstMismatch(uint32_t address, const QByteArray& bytes) const;
    // A verified read settles every byte it covered.
    void settle(uint32_t address, const QByteArray& bytes);

    // Bytes with more than one possible value.
    int unsettledCount() const;

private:
    bool mayHold(uint32_t address, uint8_t value) const;

    QByteArray known;
    std::vector<std::vector<uint8_t>> alternatives;  // beside known, per byte
};
