// Figures for the serial channel over pseudo-terminals:
//  - a firmware update of 64 KiB through corvane-cli against the simulator
//    pacing its line at 115200 baud: payload bytes per second as a share of
//    the line's limit (115200 / 10 bytes per second), at window counts 1
//    and 8, frame overhead included;
//  - the processor share of a serial port that is open and idle.
//
// Usage: bench_serial [idle seconds]
// The tools are taken from CORVANE_TOOLS_DIR, or from ../../tools beside
// this program in the build tree.

#include "KvPlatformIO.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kLineRate = 115200;
constexpr int kImageSize = 64 * 1024;

QString toolsDir()
{
    const QByteArray fromEnvironment = qgetenv("CORVANE_TOOLS_DIR");
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    return QCoreApplication::applicationDirPath() + "/../../tools";
}

double processCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The simulator on a paced line; stopped with the object.
class PacedPrinter {
public:
    PacedPrinter(const QString& linkPath, const QString& dumpDir)
    {
        process.start(toolsDir() + "/corvane-printer-sim",
                      {"--pty", linkPath, "--baud", QString::number(kLineRate), "--pace", "--checksum",
                       "--dump-dir", dumpDir});
        ready = process.waitForReadyRead(10000) && process.readLine().startsWith("listening ");
    }
    ~PacedPrinter()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
    bool isReady() const { return ready; }

private:
    QProcess process;
    bool ready = false;
};

// One update of the image through corvane-cli; seconds, or a negative
// value when it failed.
double timedUpdate(const QString& linkPath, const QString& imagePath, int windowCount)
{
    QProcess cli;
    QElapsedTimer timer;
    timer.start();
    cli.start(toolsDir() + "/corvane-cli",
              {"--com", linkPath, "--start-baud", QString::number(kLineRate), "--update-baud",
               QString::number(kLineRate), "--window", QString::number(windowCount), "update", imagePath});
    if (!cli.waitForFinished(600000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        std::fprintf(stderr, "update failed: %s\n", cli.readAllStandardError().constData());
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

void reportTransfers()
{
    QTemporaryDir work;
    const QString image = work.filePath("image.bin");
    QFile file(image);
    QByteArray bytes(kImageSize, '\0');
    for (int i = 0; i < kImageSize; ++i)
        bytes[i] = static_cast<char>(i * 31 + i / 256);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != kImageSize)
        return;
    file.close();

    const double lineBytesPerSecond = kLineRate / 10.0;
    for (int window : {1, 8}) {
        const QString link = work.filePath(QString("line%1").arg(window));
        PacedPrinter printer(link, work.filePath(QString("dumps%1").arg(window)));
        if (!printer.isReady()) {
            std::fprintf(stderr, "the simulator did not start (tools in %s)\n", qPrintable(toolsDir()));
            return;
        }
        const double seconds = timedUpdate(link, image, window);
        if (seconds <= 0)
            continue;
        const double payloadRate = kImageSize / seconds;
        std::printf("update 64 KiB at %d baud, window %d: %.2f s, %.0f payload bytes/s, %.3f of the line limit\n",
                    kLineRate, window, seconds, payloadRate, payloadRate / lineBytesPerSecond);
    }
}

void reportIdleCpu(double idleSeconds)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slave, sizeof slave) != 0) {
        std::perror("pseudo-terminal");
        return;
    }
    KvPlatformComIO com;
    if (!com.open(slave, kLineRate, 8, KvComIO::ParityNone, KvComIO::OneStopBit, KvComIO::FlowNone)) {
        std::fprintf(stderr, "cannot open %s\n", slave);
        ::close(master);
        return;
    }
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    com.close();
    ::close(master);
    std::printf("idle open serial port: %.4f%% of a core over %.1f s\n", 100.0 * cpu / wall, wall);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    reportIdleCpu(idleSeconds > 0 ? idleSeconds : 3.0);
    reportTransfers();
    return 0;
}
