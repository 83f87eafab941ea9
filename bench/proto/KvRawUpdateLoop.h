#pragma once
// The baseline of the update benchmark: the firmware update's frames and
// acknowledgements exchanged by a minimal socket loop, without channel
// thread, parser, queue or matching. What the engine costs on top of the
// wire is the difference.

#include <QByteArray>

#include <cstdint>

// Told when the image's first window is about to leave and when its last
// window is answered, so that only the transfer is timed; the start and
// finish requests and the socket's set-up lie outside.
class KvTransferSpan {
public:
    virtual ~KvTransferSpan() = default;
    virtual void began() = 0;
    virtual void ended() = 0;
};

// Start request, the image in windows of windowCount packets of packetSize
// bytes (each window sent back to back, then one reply awaited per packet),
// finish request; to 127.0.0.1:port. False when a reply does not come
// within timeoutMs.
bool kvRawUpdate(uint16_t port, const QByteArray& image, uint16_t packetSize, uint32_t windowCount,
                 int timeoutMs, KvTransferSpan& span);

// The same with each reply awaited in a blocking receive (the socket's
// receive time-out set once): one system call a reply, no poll.
bool kvRawUpdateBlocking(uint16_t port, const QByteArray& image, uint16_t packetSize, uint32_t windowCount,
                         int timeoutMs, KvTransferSpan& span);

// The same exchange with the replies received on a thread of their own,
// which wakes the sending thread once a window's replies are in: what a
// read thread's hand-off to the worker would cost, without anything else.
bool kvRawUpdateWithReceiverThread(uint16_t port, const QByteArray& image, uint16_t packetSize,
                                   uint32_t windowCount, int timeoutMs, KvTransferSpan& span);
