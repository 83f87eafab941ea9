/*
 * Starts the simulated printer and turns what it leaves on disk into values a test can compare.
 * The wire log and the dumps share one temporary directory, so they last only as long as the
 * KvE2eSim. Nothing is cached: log() parses the whole file again on each call, and
 * framesReceived() filters that result.
 */
#include "KvE2eSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

KvE2eSim::KvE2eSim(const QStringList& extraArgs)
{
    sim.start(kvSimUdpArgs()
              + QStringList{"--log", dir.filePath("wire.log"), "--dump-dir", dir.filePath("dump")} + extraArgs);
    // Without a loopback address port stays 0, which isRunning() reports as false.
    if (sim.address().startsWith("127.0.0.1:"))
        port = sim.udpPort();
}

QString KvE2eSim::address() const
{
    return QString("127.0.0.1:%1").arg(port);
}

QList<KvSimLogLine> KvE2eSim::log() const
{
    QList<KvSimLogLine> lines;
    QFile file(dir.filePath("wire.log"));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& text : file.readAll().split('\n')) {
        const QList<QByteArray> fields = text.split(' ');
        // Also skips the empty piece that split() yields after the final newline.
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

QList<KvSimLogLine> KvE2eSim::framesReceived(int mark) const
{
    QList<KvSimLogLine> frames;
    const QList<KvSimLogLine> lines = log();
    // mark counts log lines of every kind, as logLineCount() does, not frames.
    for (int i = mark; i < lines.size(); ++i)
        if (lines.at(i).kind == "recv")
            frames.append(lines.at(i));
    return frames;
}

QByteArray KvE2eSim::dump(const QString& name) const
{
    return kvReadFile(QDir(dir.filePath("dump")).filePath(name));
}

bool KvE2eSim::waitUntilStopped(int timeoutMs) const
{
    const QString statPath = QStringLiteral("/proc/%1/stat").arg(sim.pid());
    QElapsedTimer waited;
    waited.start();
    while (!waited.hasExpired(timeoutMs)) {
        QFile stat(statPath);
        // "PID (NAME) STATE ...": T once stopped.
        const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        // NAME may itself hold spaces or parentheses, so the last ')' ends it. An unreadable file
        // gives -1 and another try.
        const int nameEnd = line.lastIndexOf(')');
        if (nameEnd >= 0 && line.mid(nameEnd + 2, 1) == "T")
            return true;
        QThread::msleep(5);
    }
    return false;
}
