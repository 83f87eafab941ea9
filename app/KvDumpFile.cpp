/*
 * Saves a byte buffer through QSaveFile, which writes to a temporary file and puts it in place of
 * the target on commit.
 */
#include "KvDumpFile.h"

#include <QDebug>
#include <QSaveFile>

#include <algorithm>

qint64 writeDataToFile(const QString& path, const QByteArray& bytes, int count)
{
    // A negative count becomes 0 and saves an empty file.
    const qint64 n = std::clamp<qint64>(count, 0, bytes.size());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "dump file cannot be opened:" << path << file.errorString();
        return -1;
    }
    const qint64 written = file.write(bytes.constData(), n);
    if (written != n) {
        qDebug() << "dump file written in part:" << path << written << "of" << n << file.errorString();
        // After cancelWriting, commit discards the temporary file instead of replacing the target.
        file.cancelWriting();
        file.commit();
        return -1;
    }
    if (!file.commit()) {
        qDebug() << "dump file not committed:" << path << file.errorString();
        return -1;
    }
    return written;
}
