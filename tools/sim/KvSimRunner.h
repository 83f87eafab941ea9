#pragma once
// The simulator's one loop: wait for input or the next due time, let the
// printer answer what arrived, hand the replies to the link, send what is
// due. It sleeps in the transport's wait, never in a polling loop.

#include "KvSimLink.h"
#include "KvSimPrinter.h"
#include "KvSimTransport.h"

class KvSimRunner {
public:
    // number: which printer of the process this is (0 when it plays one).
    KvSimRunner(KvSimPrinter& printer, KvSimLink& link, KvSimTransport& transport, int number = 0);

    // Serves on the calling thread until a stop request; 0 after a clean
    // stop, 1 when the transport failed. Unsaved dumps are written either way.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    // Chunks handled per wake-up before due replies get their turn.
    static constexpr int kChunksPerTurn = 64;
    // A datagram can carry a whole frame of 12 + 65535 bytes.
    static constexpr int kChunkCapacity = 65536 + 64;

    bool takeInput();
    // SIGUSR1: printer, link and serial port all start again as after power-on.
    void powerCycle();
    Clock::time_point nextDue() const;

    KvSimPrinter& printer;
    KvSimLink& link;
    KvSimTransport& transport;
    int number;
    std::vector<KvSimReply> replies;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(kChunkCapacity);
};
