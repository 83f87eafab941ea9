// Receive parser under arbitrary bytes: with checks on, every frame it
// completes must be a well-formed frame standing contiguously in the input,
// with its check bytes right (the data check byte of a frame without data
// checks nothing and is not looked at); nothing may read or write out of
// bounds.
#include "KvProtoFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the check mode, so both modes are explored.
    const bool checksOn = (data[0] & 1) != 0;
    ++data;
    --size;
    static KvProtoParser parser;
    parser.reset(checksOn);
    for (size_t i = 0; i < size; ++i) {
        if (!parser.feed(data[i]))
            continue;
        const size_t frameSize = kFrameHeaderSize + parser.length();
        if (frameSize > i + 1)
            std::abort();  // a frame longer than what was fed
        const uint8_t* frame = data + i + 1 - frameSize;
        if (frame[0] != kFrameStart)
            std::abort();
        if (checksOn) {
            const QByteArray payload(reinterpret_cast<const char*>(parser.data()), parser.length());
            const QByteArray rebuilt = makePackage(parser.head(), parser.cmd(), parser.para(), payload);
            const bool headerAgrees = std::memcmp(rebuilt.constData(), frame, 11) == 0;
            const bool dataAgrees = parser.length() == 0
                || std::memcmp(rebuilt.constData() + 11, frame + 11, frameSize - 11) == 0;
            if (!headerAgrees || !dataAgrees)
                std::abort();
        }
    }
    return 0;
}
