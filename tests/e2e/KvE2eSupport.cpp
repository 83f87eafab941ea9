#include "KvE2eSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <random>

void kvE2eEnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "corvane-e2e";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives as long as the test binary
}

QString kvE2eWriteFile(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

KvSimProcess::KvSimProcess(const QStringList& extraArgs) : process(new QProcess)
{
    kvE2eEnsureApplication();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(kvTestSim(),
                   QStringList{"--udp", "127.0.0.1:0", "--log", dir.filePath("wire.log"), "--dump-dir",
                               dir.filePath("dump")}
                       + extraArgs);
    if (!process->waitForStarted(10000))
        return;
    QByteArray out;
    while (!out.contains('\n') && process->waitForReadyRead(10000))
        out += process->readAllStandardOutput();
    const QRegularExpressionMatch match =
        QRegularExpression("^listening 127\\.0\\.0\\.1:(\\d+)\\n").match(QString::fromLatin1(out));
    if (match.hasMatch())
        port = static_cast<uint16_t>(match.captured(1).toUInt());
}

KvSimProcess::~KvSimProcess()
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
    }
}

QString KvSimProcess::address() const
{
    return QString("127.0.0.1:%1").arg(port);
}

bool KvSimProcess::stop()
{
    if (process->state() == QProcess::NotRunning)
        return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    process->terminate();
    return process->waitForFinished(20000) && process->exitStatus() == QProcess::NormalExit
        && process->exitCode() == 0;
}

QList<KvSimLogLine> KvSimProcess::log() const
{
    QList<KvSimLogLine> lines;
    QFile file(dir.filePath("wire.log"));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& text : file.readAll().split('\n')) {
        const QList<QByteArray> fields = text.split(' ');
        if (fields.size() < 2)
            continue;
        KvSimLogLine line;
        line.kind = QString::fromLatin1(fields.at(1));
        if ((line.kind == "recv" || line.kind == "send") && fields.size() >= 6) {
            line.cmd = static_cast<uint16_t>(fields.at(2).toUInt(nullptr, 16));
            line.para = fields.at(3).toUInt(nullptr, 16);
            line.bytes = QByteArray::fromHex(fields.at(5));
        } else if ((line.kind == "recv-raw" || line.kind == "send-raw") && fields.size() >= 4) {
            line.rawCount = fields.at(2).toInt();
            line.bytes = QByteArray::fromHex(fields.at(3));
        }
        lines.append(line);
    }
    return lines;
}

QList<KvSimLogLine> KvSimProcess::framesReceived(int mark) const
{
    QList<KvSimLogLine> frames;
    const QList<KvSimLogLine> lines = log();
    for (int i = mark; i < lines.size(); ++i)
        if (lines.at(i).kind == "recv")
            frames.append(lines.at(i));
    return frames;
}

QByteArray KvSimProcess::dump(const QString& name) const
{
    QFile file(QDir(dir.filePath("dump")).filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

KvCliResult resultOf(QProcess& process, const QByteArray& err)
{
    KvCliResult result;
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    QString text = QString::fromLocal8Bit(err);
    if (text.endsWith('\n'))
        text.chop(1);
    result.messages = text.isEmpty() && err.isEmpty() ? QStringList() : text.split('\n');
    return result;
}

}  // namespace

KvCliResult kvE2eRunCli(const QStringList& args, int timeoutMs)
{
    KvCliProcess cli(args);
    return cli.finish(timeoutMs);
}

KvCliProcess::KvCliProcess(const QStringList& args)
{
    kvE2eEnsureApplication();
    process.start(kvTestCli(), args);
    process.waitForStarted(10000);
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
    err += process.readAllStandardError();
    return true;
}

void KvCliProcess::interrupt()
{
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
}

KvCliResult KvCliProcess::finish(int timeoutMs)
{
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
    }
    err += process.readAllStandardError();
    return resultOf(process, err);
}
