/*
 * Fills the records' fixed text fields, derives and clamps their protocol numbers, and registers
 * the record types with Qt's meta-type system.
 */
#include "KvRecords.h"

bool kvCopyTextToField(char* field, std::size_t capacity, const QByteArray& text)
{
    if (capacity == 0)
        return false;
    const std::size_t length = static_cast<std::size_t>(text.size());
    // The extra byte is the terminating NUL, so a 300-byte field takes at most 299; an embedded
    // NUL would cut the text short for readers.
    if (length + 1 > capacity || std::memchr(text.constData(), '\0', length) != nullptr) {
        std::memset(field, 0, capacity);
        return false;
    }
    std::memcpy(field, text.constData(), length);
    std::memset(field + length, 0, capacity - length);
    return true;
}

uint32_t kvWindowReceiveTimeout(uint32_t pktcount, uint32_t pktsize)
{
    // One packet of 256 bytes gives (1 + 10) * 100 = 1100 ms; 65535 packets of 65535 bytes still
    // fit in 32 bits.
    return ((pktcount * pktsize) / 256u + 10u) * 100u;
}

uint32_t kvClampPacketSize(uint32_t pktsize)
{
    if (pktsize > 0xFFFFu)
        return 0xFFFFu;
    if (pktsize < 0x100u)
        return 0x100u;
    return pktsize;
}

uint32_t kvClampPacketCount(uint32_t pktcount)
{
    return pktcount == 0 ? 1u : pktcount;
}

void kvRegisterMetaTypes()
{
    qRegisterMetaType<KvIOPortConfiguration>("KvIOPortConfiguration");
    qRegisterMetaType<KvProtoParameters>("KvProtoParameters");
    qRegisterMetaType<KvReadFlashParameters>("KvReadFlashParameters");
    qRegisterMetaType<KvUpdateProgramParameters>("KvUpdateProgramParameters");
    qRegisterMetaType<QList<KvDownloadFontParameters>>("QList<KvDownloadFontParameters>");
}
