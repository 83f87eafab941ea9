#pragma once
// The image and font files of one line run, read once and shared by every
// printer's worker: memory holds one copy however many printers take it,
// and every printer of the run gets the same bytes even when the file
// changes on disk meanwhile. Thread-safe; the workers ask from their own
// threads.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>

class KvTransferFileCache {
public:
    struct Entry {
        QByteArray content;
        QString sha256;   // hexadecimal, of content
        QString problem;  // why the file could not be read; empty when it was
    };

    // The file as first read in this run (read now when it was not yet).
    Entry file(const QString& filename);

private:
    std::mutex lock;
    QHash<QString, Entry> files;
};
