#pragma once
// corvane-printer-sim's banner read from a QProcess that runs it (the Linux
// program or the Windows one under wine).

#include "KvSimBanner.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

// What the first line on the program's standard output names, once that
// whole line has come within timeoutMs; empty when no banner came.
inline QString kvWaitForSimBanner(QProcess& process, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine() && process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    }
    if (!process.canReadLine())
        return QString();
    return QString::fromStdString(kvSimBannerAddress(process.readLine().toStdString()));
}
