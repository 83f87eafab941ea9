/*
 * Runs a program as a child process and gathers its standard output, standard error and exit
 * status into one result. kvRunCli() and kvRunProgram() build a KvCliProcess and go straight to
 * finish(), while a test that watches the program calls the wait functions or interrupt() first.
 * The buffers out and err belong to the object and grow with each read, so finish() returns the
 * whole output, including what an earlier wait has already looked at.
 */
#include "KvCliRun.h"

#include "KvTestData.h"
#include "KvTestQt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

KvCliResult kvRunCli(const QStringList& args, int timeoutMs)
{
    KvCliProcess cli(args);
    return cli.finish(timeoutMs);
}

KvCliResult kvRunProgram(const QString& program, const QStringList& args, int timeoutMs)
{
    KvCliProcess cli(program, args);
    return cli.finish(timeoutMs);
}

KvCliProcess::KvCliProcess(const QStringList& args) : KvCliProcess(kvTestCli(), args) {}

KvCliProcess::KvCliProcess(const QString& program, const QStringList& args)
{
    kvEnsureApplication();
    process.start(program, args);
    started = process.waitForStarted(10000);
    if (!started)
        ADD_FAILURE() << "could not start " << program.toStdString() << ": " << process.errorString().toStdString();
}

KvCliProcess::~KvCliProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

bool KvCliProcess::readMore(int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return false;
    process.waitForReadyRead(timeoutMs);
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    return true;
}

bool KvCliProcess::waitForOutput(const QByteArray& text, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        // A process that has ended may still have output waiting, so it is collected before
        // readMore(), which returns false for such a process without reading.
        out += process.readAllStandardOutput();
        if (out.contains(text))
            return true;
        if (!readMore(100))
            return false;
    }
    return out.contains(text);
}

void KvCliProcess::interrupt()
{
    if (process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
}

KvCliResult KvCliProcess::finish(int timeoutMs)
{
    KvCliResult result;
    result.started = started;
    if (!started) {
        // QProcess says "normal exit, code 0" for a program that never ran.
        result.err = process.errorString().toLocal8Bit();
        result.messages = QStringList{process.errorString()};
        return result;
    }
    // waitForFinished() is false for a process that has already ended.
    result.finished = process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    // On a time-out finished stays false, and the kill makes exitStatus() a crash, so the result
    // has crashed true and exitCode -1.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.out = out;
    result.err = err;
    // A Windows program in text mode ends its lines with "\r\n".
    QString text = QString::fromLocal8Bit(err).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // One closing line end is dropped, so "a\nb\n" gives two messages and not a third, empty one.
    // Splitting an empty text would give one empty entry, hence the separate case below.
    if (text.endsWith('\n'))
        text.chop(1);
    result.messages = err.isEmpty() ? QStringList() : text.split('\n');
    return result;
}
