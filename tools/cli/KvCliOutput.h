#pragma once
// Worker messages on standard error, one text row each. On a terminal the
// progress percentages share one row that is rewritten in place, so a long
// transfer does not scroll everything else away, and that row also says the
// transfer's rate and the time it has left.

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// "412 KB/s" or "1.5 MB/s" (1024-based); empty when nothing moved.
QString kvCliRateText(double bytesPerSecond);
// What a terminal's progress row adds to its percentage: the rate so far
// and the time left at that rate ("  412 KB/s  00:03 left"); empty while
// the transfer is too young (or has moved too little) to tell.
QString kvCliRateAndTimeLeft(quint64 movedBytes, quint64 leftBytes, qint64 elapsedMs);

class KvCliMessageWriter {
public:
    KvCliMessageWriter(std::FILE* stream, bool terminal);
    ~KvCliMessageWriter();
    KvCliMessageWriter(const KvCliMessageWriter&) = delete;
    KvCliMessageWriter& operator=(const KvCliMessageWriter&) = delete;

    void write(const QString& message);
    // The bytes done of the transfer running now, just before its percentage
    // text: a step that goes back or changes the total starts a new transfer.
    void progress(quint32 done, quint32 total);
    // Ends a progress row still open on a terminal.
    void closeProgress();
    bool isTerminal() const { return terminal; }

    // "37.50%": the progress text of the bulk transfers.
    static bool isProgress(const QString& message);

private:
    std::FILE* stream;
    bool terminal;
    bool progressOpen = false;
    // The transfer running now: since when, from where, how far.
    QElapsedTimer transferClock;
    quint32 firstDone = 0;
    quint32 lastDone = 0;
    quint32 lastTotal = 0;
};
