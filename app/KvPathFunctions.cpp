#include "KvPathFunctions.h"

#include <QCoreApplication>
#include <QStringList>

QString toRelativePath(const QString& base, const QString& path, const QString& sep)
{
    if (base.isEmpty() || path.isEmpty())
        return path;
    // A different first character means another drive: no relative form.
    if (base.at(0) != path.at(0))
        return path;

    const QStringList baseParts = base.split(sep, Qt::KeepEmptyParts);
    const QStringList pathParts = path.split(sep, Qt::KeepEmptyParts);
    int common = 0;
    while (common < baseParts.size() && common < pathParts.size()
           && baseParts.at(common) == pathParts.at(common))
        ++common;

    QString result;
    // The last base part is the executable's own file name, not a directory.
    const int baseDirectoryParts = baseParts.size() - 1;
    for (int i = common; i < baseDirectoryParts; ++i)
        result += QStringLiteral("..") + sep;
    result += pathParts.mid(common).join(sep);
    return result;
}

QString toAbsolutePath(const QString& base, const QString& path, const QString& sep)
{
    if (base.isEmpty() || path.isEmpty())
        return path;
    if (path.contains(QLatin1Char(':')) || path.startsWith(sep))
        return path;

    const QStringList baseParts = base.split(sep, Qt::KeepEmptyParts);
    const QStringList pathParts = path.split(sep, Qt::KeepEmptyParts);
    int ups = 0;
    while (ups < pathParts.size() && pathParts.at(ups) == QLatin1String(".."))
        ++ups;

    const int keptBaseParts = baseParts.size() - ups - 1;
    // Climbing must stop at the root (the empty first part, or the drive):
    // dropping it as well would leave a path relative to the working directory.
    if (keptBaseParts < 0 || (ups > 0 && keptBaseParts < 1))
        return QString();

    QString result;
    for (int i = 0; i < keptBaseParts; ++i)
        result += baseParts.at(i) + sep;
    result += pathParts.mid(ups).join(sep);
    return result;
}

QString kvToRelativeToApplication(const QString& path)
{
    return toRelativePath(QCoreApplication::applicationFilePath(), path, QStringLiteral("/"));
}

QString kvToAbsoluteFromApplication(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return toAbsolutePath(QCoreApplication::applicationFilePath(), text, QStringLiteral("/"));
}
