#pragma once
// The baseline of the update benchmark: the firmware update's frames and
// acknowledgements exchanged by a minimal socket loop, without channel
// thread, parser, queue or matching. What the engine costs on top of the
// wire is the difference.

#include <QByteArray>

#include <cstdint>

// Start request, the image in windows of windowCount packets of packetSize
// bytes (each window sent back to back, then one reply awaited per packet),
// finish request; to 127.0.0.1:port. False when a reply does not come
// within timeoutMs.
bool kvRawUpdate(uint16_t port, const QByteArray& image, uint16_t packetSize, uint32_t windowCount,
                 int timeoutMs);

// The same exchange with the replies received on a thread of their own,
// which wakes the sending thread once a window's replies are in: the thread
// hand-off the engine makes (read thread to worker), without anything else.
bool kvRawUpdateWithReceiverThread(uint16_t port, const QByteArray& image, uint16_t packetSize,
                                   uint32_t windowCount, int timeoutMs);
