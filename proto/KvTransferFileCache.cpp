#include "KvTransferFileCache.h"

#include "WorkObject.h"

#include <QCryptographicHash>

KvTransferFileCache::Entry KvTransferFileCache::file(const QString& filename)
{
    // Held while reading: a second worker waits for the first one's bytes
    // instead of reading the file again.
    std::lock_guard<std::mutex> guard(lock);
    auto found = files.constFind(filename);
    if (found != files.constEnd())
        return found.value();
    Entry entry;
    entry.problem = WorkObject::readTransferFile(filename, entry.content);
    if (entry.problem.isEmpty())
        entry.sha256 =
            QString::fromLatin1(QCryptographicHash::hash(entry.content, QCryptographicHash::Sha256).toHex());
    files.insert(filename, entry);
    return entry;
}
