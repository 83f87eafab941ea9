#include "SoakSim.h"

#include <csignal>
#include <sys/types.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <random>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 10000;

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void soakEnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "corvane-soak";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives as long as the test binary
}

SoakSim::SoakSim(Link link_, const QString& workDir, const QStringList& options)
    : link(link_), work(workDir), extra(options)
{
    soakEnsureApplication();
}

SoakSim::~SoakSim()
{
    kill();
}

QString SoakSim::linkPath() const
{
    return QDir(work).filePath("line");
}

QString SoakSim::generationDir() const
{
    return QDir(work).filePath(QString("printer-%1").arg(started));
}

QString SoakSim::logPath() const
{
    return QDir(generationDir()).filePath("wire.log");
}

bool SoakSim::start()
{
    kill();
    ++started;
    QDir().mkpath(generationDir());
    QStringList args{"--log", logPath(), "--dump-dir", QDir(generationDir()).filePath("dump")};
    if (link == Link::Udp)
        args << "--udp" << QString("127.0.0.1:%1").arg(port);
    else
        args << "--pty" << linkPath();
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(kvTestSim(), args + extra);
    if (!process->waitForStarted(kStartTimeoutMs))
        return false;
    QDeadlineTimer deadline(kStartTimeoutMs);
    QByteArray banner;
    while (!banner.contains('\n') && process->waitForReadyRead(int(deadline.remainingTime())))
        banner += process->readAllStandardOutput();
    if (!banner.startsWith("listening "))
        return false;
    if (link == Link::Udp) {
        const QByteArray line = banner.left(banner.indexOf('\n'));
        port = static_cast<uint16_t>(line.mid(line.lastIndexOf(':') + 1).toUInt());
        return port != 0;
    }
    return true;
}

void SoakSim::kill()
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(kStopTimeoutMs);
}

bool SoakSim::stop()
{
    if (!process)
        return false;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(kStopTimeoutMs))
            return false;
    }
    return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

void SoakSim::freeze()
{
    if (isRunning())
        ::kill(static_cast<pid_t>(process->processId()), SIGSTOP);
}

void SoakSim::restart()
{
    if (isRunning())
        ::kill(static_cast<pid_t>(process->processId()), SIGUSR1);
}

void SoakSim::thaw()
{
    if (isRunning())
        ::kill(static_cast<pid_t>(process->processId()), SIGCONT);
}

qint64 SoakSim::pid() const
{
    return isRunning() ? process->processId() : 0;
}

bool SoakSim::isRunning() const
{
    return process && process->state() != QProcess::NotRunning;
}

QByteArray SoakSim::newestFirmware(int* number) const
{
    const QDir dump(QDir(generationDir()).filePath("dump"));
    int newest = 0;
    for (const QString& name : dump.entryList({"firmware-*.bin"}, QDir::Files)) {
        const int n = name.mid(9, name.size() - 13).toInt();
        newest = std::max(newest, n);
    }
    if (number)
        *number = newest;
    return newest == 0 ? QByteArray() : readWhole(dump.filePath(QString("firmware-%1.bin").arg(newest)));
}

QByteArray SoakSim::memoryDump() const
{
    return readWhole(QDir(QDir(generationDir()).filePath("dump")).filePath("memory.bin"));
}

int SoakSim::countLogLines(const QByteArray& text) const
{
    int count = 0;
    for (const QByteArray& line : readWhole(logPath()).split('\n'))
        count += line.contains(text) ? 1 : 0;
    return count;
}


