#pragma once
// Saving a flash read to a file.

#include <QByteArray>
#include <QString>

#include <cstdint>

// Writes the first `count` bytes to `path` through a temporary file that
// replaces the target only when every byte is on disk, so a failed save never
// leaves a shortened file that looks complete. Returns the number of bytes
// written, or -1 when the file could not be written whole (the target is
// then untouched).
qint64 writeDataToFile(const QString& path, const QByteArray& bytes, int count);
