/*
 * Starts the simulator as a child process, learns its address from the banner on its standard
 * output and ends it by SIGTERM or kill. start() clears the address before a new attempt, and
 * isListening() and udpPort() rest on that text, which stays after the process has ended.
 */
#include "KvSimChild.h"

#include "KvSimBanner.h"
#include "KvSimProcessBanner.h"
#include "KvTestData.h"
#include "KvTestQt.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/types.h>

KvSimChild::KvSimChild(const QStringList& args)
{
    start(args);
}

KvSimChild::~KvSimChild()
{
    stop();
}

bool KvSimChild::start(const QStringList& args, int timeoutMs)
{
    kvEnsureApplication();
    kill();
    where.clear();
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(kvTestSim(), args);
    // One deadline covers both waits: if the start takes 300 ms of 10000, the banner gets the 9700
    // that remain.
    QDeadlineTimer deadline(timeoutMs);
    if (!process->waitForStarted(timeoutMs)) {
        process.reset();
        return false;
    }
    where = kvWaitForSimBanner(*process, static_cast<int>(deadline.remainingTime()));
    return isListening();
}

uint16_t KvSimChild::udpPort() const
{
    return kvSimBannerPort(where.toStdString());
}

bool KvSimChild::stop(int timeoutMs)
{
    if (!process)
        return false;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(timeoutMs)) {
            kill();
            return false;
        }
    }
    // Also reached for a simulator that ended earlier; one that was killed has no normal exit and
    // gives false.
    return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

void KvSimChild::kill()
{
    if (!isRunning())
        return;
    process->kill();
    process->waitForFinished(10000);
}

bool KvSimChild::isRunning() const
{
    return process && process->state() != QProcess::NotRunning;
}

qint64 KvSimChild::pid() const
{
    return isRunning() ? process->processId() : 0;
}

void KvSimChild::signal(int number)
{
    if (isRunning())
        ::kill(static_cast<pid_t>(process->processId()), number);
}

QStringList kvSimUdpArgs(uint16_t port)
{
    return {"--udp", QString("127.0.0.1:%1").arg(port)};
}
