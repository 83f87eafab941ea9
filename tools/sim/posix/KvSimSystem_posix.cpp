/*
 * Converts arguments and paths between QString and the system's 8-bit encoding; opening a file
 * empties it.
 */
#include "KvSimSystem.h"

#include <QFile>

QStringList kvSimArguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

std::FILE* kvSimOpenForWriting(const QString& path)
{
    return std::fopen(QFile::encodeName(path).constData(), "w");
}
