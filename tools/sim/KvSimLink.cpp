/*
 * Carries the simulator's replies to the transport and applies the configured link faults on the
 * way. Posted replies may be lost, corrupted or duplicated, then wait in a queue for their due
 * time; with reordering on they are first held back and shuffled. The owner asks for the next due
 * time and calls the transmit step when it comes. Restarts are noted here and collected separately
 * by the owner.
 */
#include "KvSimLink.h"

#include "KvSimLog.h"

#include <algorithm>

KvSimLink::KvSimLink(const KvSimFaults& faults_, KvSimLog& log_)
    : faults(faults_), log(log_), random(faults_.seed)
{
}

bool KvSimLink::chance(double p)
{
    // A fault that is off draws no random number, so it does not shift the sequence the seed gives
    // the others.
    if (p <= 0)
        return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p;
}

bool KvSimLink::arrives(int len)
{
    if (!chance(faults.drop))
        return true;
    log.event("drop-recv", QByteArray::number(len) + " bytes");
    return false;
}

bool KvSimLink::fallenSilent()
{
    // With silentAfter at 3, three replies pass and the fourth is refused. Replies dropped later
    // on count too, and a power cycle does not reset the count.
    if (repliesPosted < faults.silentAfter)
        return false;
    if (!silenceLogged) {
        log.event("silent", "after " + QByteArray::number(repliesPosted) + " replies");
        silenceLogged = true;
    }
    return true;
}

void KvSimLink::post(std::vector<KvSimReply>& replies, const KvSimPeer& to, Clock::time_point now)
{
    const Clock::time_point due = now + faults.delay;
    for (KvSimReply& reply : replies) {
        // A reply that is lost still restarts the printer, at once, since no transmission will
        // trigger it.
        if (!queueReply(reply, to, due) && reply.restartAfter) {
            restartPending = true;
            restartAt = now;
        }
    }
    replies.clear();
    if (faults.silent)
        return;
    if (faults.reorder) {
        // Every post pushes the release back, so the held replies go out after a quiet spell or
        // once enough have gathered.
        heldUntil = now + std::chrono::milliseconds(kReorderQuietMs);
        if (held.size() >= kReorderMaxHeld)
            releaseHeld(now);
    }
}

bool KvSimLink::queueReply(KvSimReply& reply, const KvSimPeer& to, Clock::time_point due)
{
    if (faults.silent)
        return false;
    if (faults.silentAfter >= 0) {
        if (fallenSilent())
            return false;
        ++repliesPosted;
    }
    Outgoing out{due, reply, to, {}};
    if (chance(faults.drop)) {
        log.event("drop-send", out.reply.isFrame ? KvSimLog::describeFrame(out.reply.bytes)
                                                 : out.reply.bytes.toHex().toUpper());
        return false;
    }
    if (chance(faults.corrupt))
        corruptOneByte(out);
    // Copies are made after corruption, so both carry the same damaged byte.
    const int copies = chance(faults.duplicate) ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        Outgoing sent = out;
        if (copy > 0)
            sent.note += sent.note.isEmpty() ? "dup" : " dup";
        if (faults.reorder)
            held.push_back(std::move(sent));
        else
            queue.push_back(std::move(sent));
    }
    return true;
}

void KvSimLink::corruptOneByte(Outgoing& out)
{
    QByteArray& bytes = out.reply.bytes;
    if (bytes.isEmpty())
        return;
    const int at = std::uniform_int_distribution<int>(0, bytes.size() - 1)(random);
    // Zero is left out because XOR with it would leave the byte unchanged.
    const int flip = std::uniform_int_distribution<int>(1, 255)(random);
    bytes[at] = static_cast<char>(static_cast<uint8_t>(bytes[at]) ^ flip);
    out.note = "corrupt@" + QByteArray::number(at);
}

void KvSimLink::releaseHeld(Clock::time_point now)
{
    std::shuffle(held.begin(), held.end(), random);
    // The delay counts anew from the release. It is the same for all replies, so the queue stays
    // in due order as long as time moves forward, and looking at its front is enough.
    const Clock::time_point due = now + faults.delay;
    for (Outgoing& out : held) {
        out.due = due;
        queue.push_back(std::move(out));
    }
    held.clear();
}

KvSimLink::Clock::time_point KvSimLink::nextDue() const
{
    Clock::time_point next = Clock::time_point::max();
    if (!queue.empty())
        next = queue.front().due;
    if (!held.empty())
        next = std::min(next, heldUntil);
    return next;
}

void KvSimLink::transmitDue(Clock::time_point now, KvSimTransport& transport)
{
    // Releasing first lets held replies leave in this same call when the delay is zero.
    if (!held.empty() && now >= heldUntil)
        releaseHeld(now);
    while (!queue.empty() && queue.front().due <= now) {
        transmit(queue.front(), transport, now);
        queue.pop_front();
    }
}

void KvSimLink::transmit(Outgoing& out, KvSimTransport& transport, Clock::time_point now)
{
    // The first copy of a duplicated reply sets the restart time; the second leaves it alone.
    if (out.reply.restartAfter && !restartPending) {
        restartPending = true;
        restartAt = now;
    }
    // Logged before it leaves, so the log entry is there by the time the program
    // has seen the reply.
    if (out.reply.isFrame)
        log.frameSent(out.reply.bytes, out.note);
    else
        log.rawSent(out.reply.bytes);
    if (!transport.send(out.reply.bytes, out.to)) {
        log.event("send-failed", QByteArray::number(out.reply.bytes.size()) + " bytes");
        return;
    }
    // Switched only after the send, so the reply itself is handed over at the old rate.
    if (out.reply.baudAfter != 0)
        transport.switchBaudRate(out.reply.baudAfter);
    if (out.reply.restartAfter)
        transport.restartAfterOutput();
}

void KvSimLink::powerCycle()
{
    const auto lost = static_cast<qulonglong>(queue.size() + held.size());
    if (lost != 0)
        log.event("power-cycle", QByteArray::number(lost) + " replies never sent");
    queue.clear();
    held.clear();
    // A restart still waiting to be collected is cancelled along with the unsent replies.
    restartPending = false;
}

bool KvSimLink::takeRestart(Clock::time_point* when)
{
    if (!restartPending)
        return false;
    // Clearing the flag hands each restart out once; without one, the caller's time is left as it
    // was.
    restartPending = false;
    *when = restartAt;
    return true;
}
