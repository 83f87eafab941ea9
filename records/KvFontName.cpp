/*
 * Matches only the start of the bare file name; at most eight digits keep the value within 32
 * bits, and a mismatch leaves *address untouched.
 */
#include "KvFontName.h"

#include <QFileInfo>
#include <QRegularExpression>

bool kvFontAddressFromFileName(const QString& path, uint32_t* address)
{
    static const QRegularExpression prefix(QStringLiteral("^\\((?:0[xX])?([0-9A-Fa-f]{1,8})\\)"));
    const QRegularExpressionMatch match = prefix.match(QFileInfo(path).fileName());
    if (!match.hasMatch())
        return false;
    *address = match.captured(1).toUInt(nullptr, 16);
    return true;
}
