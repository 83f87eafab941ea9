/*
 * Tracks, byte by byte, which values a memory may hold after writes that succeeded or failed. One
 * value per byte is kept as known and other candidates collect beside it; a read is compared
 * against both, and settling a byte drops the others. The two containers keep the size given at
 * construction, so one index serves both.
 */
#include "PrinterMemoryModel.h"

#include <algorithm>

namespace {

constexpr uint8_t kErasedByte = 0xFF;

}  // namespace

PrinterMemoryModel::PrinterMemoryModel(const QByteArray& initial)
    : known(initial), alternatives(size_t(initial.size()))
{
}

void PrinterMemoryModel::written(uint32_t address, const QByteArray& bytes)
{
    for (int i = 0; i < bytes.size() && address + uint32_t(i) < size(); ++i) {
        known[int(address) + i] = bytes[i];
        alternatives[address + uint32_t(i)].clear();
    }
}

void PrinterMemoryModel::maybeWritten(uint32_t address, const QByteArray& bytes)
{
    for (int i = 0; i < bytes.size() && address + uint32_t(i) < size(); ++i) {
        const uint8_t value = uint8_t(bytes[i]);
        // The known value and repeats are skipped: with 0x41 known, failed writes of 0x42, 0x42
        // and 0x41 leave just 0x42 here.
        if (!mayHold(address + uint32_t(i), value))
            alternatives[address + uint32_t(i)].push_back(value);
    }
}

bool PrinterMemoryModel::mayHold(uint32_t address, uint8_t value) const
{
    if (address >= size())
        return value == kErasedByte;
    const std::vector<uint8_t>& others = alternatives[address];
    return uint8_t(known[int(address)]) == value || std::find(others.begin(), others.end(), value) != others.end();
}

int PrinterMemoryModel::firstMismatch(uint32_t address, const QByteArray& bytes) const
{
    for (int i = 0; i < bytes.size(); ++i)
        if (!mayHold(address + uint32_t(i), uint8_t(bytes[i])))
            return i;
    return -1;
}

void PrinterMemoryModel::settle(uint32_t address, const QByteArray& bytes)
{
    // Nothing is compared here, so the caller runs firstMismatch() first.
    written(address, bytes);
}

int PrinterMemoryModel::unsettledCount() const
{
    return int(std::count_if(alternatives.begin(), alternatives.end(),
                             [](const std::vector<uint8_t>& others) { return !others.empty(); }));
}
