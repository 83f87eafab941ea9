#pragma once
// The link between the simulated printer and the program, with the faults
// the tests ask for: lost, duplicated, damaged, delayed and reordered
// replies, lost input, or a printer that never answers or stops answering
// for good after a number of replies. Every decision comes
// from one seeded generator, so a run can be repeated with --seed.

#include "KvSimPrinter.h"
#include "KvSimTransport.h"

#include <chrono>
#include <deque>
#include <random>
#include <vector>

class KvSimLog;

struct KvSimFaults {
    double drop = 0;       // each received chunk and each reply is lost with this chance
    double duplicate = 0;  // each reply is sent twice with this chance
    double corrupt = 0;    // each reply has one byte flipped with this chance
    bool reorder = false;  // replies of a burst go out shuffled
    std::chrono::microseconds delay{0};  // every reply leaves this much later
    bool silent = false;   // nothing is ever sent
    int silentAfter = -1;  // this many replies go out, then none (-1: no limit)
    uint32_t seed = 1;
};

class KvSimLink {
public:
    using Clock = std::chrono::steady_clock;

    // With --reorder, replies are held until the input has been quiet this
    // long (a window is sent back to back) or this many are waiting.
    static constexpr int kReorderQuietMs = 2;
    static constexpr size_t kReorderMaxHeld = 64;

    KvSimLink(const KvSimFaults& faults, KvSimLog& log);

    // Whether a received chunk reaches the printer.
    bool arrives(int len);
    // Takes the printer's replies to a chunk from peer.
    void post(std::vector<KvSimReply>& replies, const KvSimPeer& to, Clock::time_point now);
    // When the next reply is due (Clock::time_point::max(): none waiting).
    Clock::time_point nextDue() const;
    void transmitDue(Clock::time_point now, KvSimTransport& transport);
    // A power cycle: the replies the printer had not sent yet are lost.
    void powerCycle();
    // When the reply after which the printer restarts went out, or was lost
    // on the way (the printer restarts all the same); true once for each.
    bool takeRestart(Clock::time_point* when);

private:
    struct Outgoing {
        Clock::time_point due;
        KvSimReply reply;
        KvSimPeer to;
        QByteArray note;
    };

    bool chance(double p);
    // --silent-after: whether the printer has given its last answer.
    bool fallenSilent();
    // Queues one reply as the faults say; false when it will never be sent.
    bool queueReply(KvSimReply& reply, const KvSimPeer& to, Clock::time_point due);
    void corruptOneByte(Outgoing& out);
    void releaseHeld(Clock::time_point now);
    void transmit(Outgoing& out, KvSimTransport& transport, Clock::time_point now);

    KvSimFaults faults;
    KvSimLog& log;
    std::mt19937 random;
    std::deque<Outgoing> queue;  // in sending order; due times never decrease
    std::vector<Outgoing> held;  // --reorder: waiting to be shuffled
    Clock::time_point heldUntil;
    int repliesPosted = 0;  // counted only for --silent-after
    bool silenceLogged = false;
    bool restartPending = false;
    Clock::time_point restartAt;
};
