#pragma once
// Qt pieces every suite that starts our programs needs: one application
// object for QProcess, and files in a test's directory.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// A QCoreApplication for the whole test binary, unless one exists.
void kvEnsureApplication();

// Writes bytes to dir/name; the path, or an empty string when the file
// could not be written whole.
QString kvWriteFile(const QString& dir, const QString& name, const QByteArray& bytes);

// The whole file; empty when it cannot be read.
QByteArray kvReadFile(const QString& path);

// One object per line of JSON lines (an operation log, --json output);
// empty lines are skipped, a line that is no object gives an empty one.
QList<QJsonObject> kvJsonLines(const QByteArray& text);
