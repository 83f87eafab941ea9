/*
 * Keeps a simulated printer in a child process and reads back what it wrote: each start() takes
 * the next numbered directory under the work directory, and the log, firmware and memory readers
 * look only there, so counts and images from before a restart drop out of view.
 */
#include "SoakSim.h"

#include <QDir>

#include <algorithm>

namespace {

constexpr int kStartTimeoutMs = 10000;

}  // namespace

SoakSim::SoakSim(Link link_, const QString& workDir, const QStringList& options)
    : link(link_), work(workDir), extra(options)
{
    kvEnsureApplication();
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
    // The previous printer has to be gone first, because the new one takes over the same UDP port
    // or link path.
    kill();
    ++started;
    QDir().mkpath(generationDir());
    QStringList args{"--log", logPath(), "--dump-dir", QDir(generationDir()).filePath("dump")};
    if (link == Link::Udp)
        args << kvSimUdpArgs(port);
    else
        args << "--pty" << linkPath();
    if (!sim.start(args + extra, kStartTimeoutMs))
        return false;
    if (link == Link::Udp) {
        port = sim.udpPort();
        return port != 0;
    }
    return true;
}

QByteArray SoakSim::newestFirmware(int* number) const
{
    const QDir dump(QDir(generationDir()).filePath("dump"));
    int newest = 0;
    for (const QString& name : dump.entryList({"firmware-*.bin"}, QDir::Files)) {
        // "firmware-" takes 9 characters and ".bin" another 4, so "firmware-12.bin" with its 15
        // characters yields mid(9, 2), which is "12". Comparing numbers rather than names puts 12
        // after 9.
        const int n = name.mid(9, name.size() - 13).toInt();
        newest = std::max(newest, n);
    }
    if (number)
        *number = newest;
    return newest == 0 ? QByteArray() : kvReadFile(dump.filePath(QString("firmware-%1.bin").arg(newest)));
}

QByteArray SoakSim::memoryDump() const
{
    return kvReadFile(QDir(QDir(generationDir()).filePath("dump")).filePath("memory.bin"));
}

int SoakSim::countLogLines(const QByteArray& text) const
{
    int count = 0;
    for (const QByteArray& line : kvReadFile(logPath()).split('\n'))
        count += line.contains(text) ? 1 : 0;
    return count;
}
