#include "SerialSim.h"

#include <QDeadlineTimer>
#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

SerialSim::SerialSim(int baudRate, const QStringList& extra, const QByteArray& memory)
{
    QStringList args{"--pty", linkPath(), "--baud", QString::number(baudRate), "--checksum",
                     "--log", filePath("sim.log"), "--dump-dir", dumpDir()};
    if (!memory.isEmpty())
        args << "--memory" << writeFile("memory-in.bin", memory);
    process.start(kvTestSim(), args + extra);
    QDeadlineTimer deadline(10000);
    QByteArray banner;
    while (!banner.contains('\n') && process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        banner += process.readAllStandardOutput();
    ready = banner.startsWith("listening " + linkPath().toLocal8Bit());
}

SerialSim::~SerialSim()
{
    stop();
}

void SerialSim::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000))
        kill();
}

void SerialSim::kill()
{
    process.kill();
    process.waitForFinished(10000);
}

QStringList SerialSim::log() const
{
    QFile file(filePath("sim.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool SerialSim::waitForLog(const QString& text, int timeoutMs) const
{
    // The simulator flushes every line; inotify wakes on each append.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, QFile::encodeName(filePath("sim.log")).constData(), IN_MODIFY);
    QDeadlineTimer deadline(timeoutMs);
    bool found = false;
    while (!(found = !log().filter(text).isEmpty()) && !deadline.hasExpired()) {
        pollfd changed{watch, POLLIN, 0};
        if (::poll(&changed, 1, static_cast<int>(deadline.remainingTime())) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
    }
    ::close(watch);
    return found;
}

QString SerialSim::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile file(filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return file.fileName();
}

QByteArray SerialSim::readFile(const QString& path) const
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void startCli(QProcess& cli, const QStringList& args)
{
    cli.start(kvTestCli(), args);
}

CliResult runCli(const QStringList& args, int timeoutMs)
{
    QProcess cli;
    startCli(cli, args);
    CliResult result;
    result.finished = cli.waitForFinished(timeoutMs);
    if (!result.finished) {
        cli.kill();
        cli.waitForFinished();
    }
    result.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    result.out = cli.readAllStandardOutput();
    result.err = cli.readAllStandardError();
    return result;
}

QByteArray testPattern(int size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 23);
    }
    return bytes;
}
