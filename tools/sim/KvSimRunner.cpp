/*
 * Each turn of the loop does the work that is due, then sleeps until input, a stop request or the
 * nearer due time of printer and link. Received chunks go through the printer, whose replies the
 * link holds until a later turn sends them. A transport failure ends the loop with status 1.
 */
#include "KvSimRunner.h"

#include <algorithm>
#include <cstdio>

KvSimRunner::KvSimRunner(KvSimPrinter& printer_, KvSimLink& link_, KvSimTransport& transport_, int number_)
    : printer(printer_), link(link_), transport(transport_), number(number_)
{
}

KvSimRunner::Clock::time_point KvSimRunner::nextDue() const
{
    return std::min(link.nextDue(), printer.nextDue());
}

int KvSimRunner::run()
{
    // Comes before the first wait, because waits and restart requests go by the calling thread's
    // printer.
    kvSimServePrinterOnThisThread(number);
    int status = 0;
    for (bool serving = true; serving;) {
        const Clock::time_point now = Clock::now();
        printer.tick(now);
        link.transmitDue(now, transport);
        Clock::time_point restartBegan;
        // Taken before the wait, so that nextDue() already counts the printer's wake-up time.
        if (link.takeRestart(&restartBegan))
            printer.restartAfterUpdate(restartBegan);
        switch (transport.wait(nextDue())) {
        case KvSimTransport::Wait::Input:
            if (!takeInput()) {
                status = 1;
                serving = false;
            }
            break;
        case KvSimTransport::Wait::TimedOut:
            break;
        case KvSimTransport::Wait::Stop:
            if (kvSimTakeRestartRequest())
                powerCycle();
            else
                serving = false;
            break;
        case KvSimTransport::Wait::Failed:
            status = 1;
            serving = false;
            break;
        }
    }
    // Memory written within the last 200 ms may still be unsaved, also after a failure.
    printer.flush();
    return status;
}

void KvSimRunner::powerCycle()
{
    printer.restart(Clock::now());
    link.powerCycle();
    transport.powerCycle();
}

bool KvSimRunner::takeInput()
{
    for (int turn = 0; turn < kChunksPerTurn; ++turn) {
        KvSimPeer from;
        const int n = transport.receive(chunk.data(), kChunkCapacity, &from);
        if (n < 0) {
            std::fprintf(stderr, "corvane-printer-sim: receiving failed\n");
            return false;
        }
        if (n == 0)
            return true;
        // A chunk lost here still counts towards the turn's limit.
        if (!link.arrives(n))
            continue;
        const Clock::time_point now = Clock::now();
        printer.receive(chunk.data(), n, now, replies);
        link.post(replies, from, now);
    }
    return true;
}
