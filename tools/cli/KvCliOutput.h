#pragma once
// Worker messages on standard error, one line each. On a terminal the
// progress percentages share one line that is rewritten in place, so a long
// transfer does not scroll everything else away.

#include <QString>

#include <cstdio>

class KvCliMessageWriter {
public:
    KvCliMessageWriter(std::FILE* stream, bool terminal);
    ~KvCliMessageWriter();
    KvCliMessageWriter(const KvCliMessageWriter&) = delete;
    KvCliMessageWriter& operator=(const KvCliMessageWriter&) = delete;

    void write(const QString& message);
    // Ends a progress line still open on a terminal.
    void endLine();

    // "37.50%": the progress text of the bulk transfers.
    static bool isProgress(const QString& message);

private:
    std::FILE* stream;
    bool terminal;
    bool progressOpen = false;
};
