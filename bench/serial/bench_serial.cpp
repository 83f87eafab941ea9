// Figures for the serial channel over pseudo-terminals:
//  - a firmware update of 64 KiB through corvane-cli against the simulator
//    pacing its line at 115200 baud: payload bytes per second during the
//    image transfer as a share of the line's limit (115200 / 10 bytes per
//    second), at window counts 1 and 16, frame overhead included (a frame
//    carries 256 of its 268 bytes as payload, so 0.955 is the ceiling);
//  - the processor share of a serial port that is open and idle.
//
// Usage: bench_serial [idle seconds] [runs, default 5]
// The tools are taken from CORVANE_TOOLS_DIR, or from this build tree.

#include "KvBenchFigures.h"
#include "KvBenchSimulator.h"
#include "KvBenchTools.h"
#include "KvPlatformIO.h"
#include "KvProtoFrame.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLineRate = 115200;
constexpr int kImageSize = 64 * 1024;

double processCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The simulator on a paced line; stopped with the object.
KvBenchSimulator pacedPrinter(const QString& linkPath, const QString& dumpDir)
{
    KvBenchSimulatorOptions quiet;
    quiet.quiet = true;
    return KvBenchSimulator({"--pty", linkPath.toStdString(), "--baud", std::to_string(kLineRate), "--pace",
                             "--checksum", "--dump-dir", dumpDir.toStdString()},
                            quiet);
}

// One update of the image through corvane-cli; the seconds of its image
// transfer, from the progress step at 0 bytes to the one at the whole (as
// its JSON lines arrive), or a negative value when it failed. Opening the
// port and the start and finish requests are left out: the figure is the
// wire's use while the image moves.
// The port is the line as a serial port, or with `asUsbPort` as a USB
// printer port (the same device opened as a plain file, no line settings).
double timedUpdate(const QString& linkPath, const QString& imagePath, int windowCount, bool asUsbPort = false)
{
    QProcess cli;
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    const QStringList port = asUsbPort ? QStringList{"--usb", linkPath}
                                       : QStringList{"--com", linkPath, "--start-baud", QString::number(kLineRate),
                                                     "--update-baud", QString::number(kLineRate)};
    cli.start(QString::fromStdString(kvBenchToolPath("corvane-cli")),
              QStringList{"--json"} + port + QStringList{"--window", QString::number(windowCount), "update", imagePath});
    QElapsedTimer clock;
    clock.start();
    qint64 firstStepNs = -1, wholeNs = -1;
    while (cli.state() != QProcess::NotRunning || cli.canReadLine()) {
        if (!cli.canReadLine() && !cli.waitForReadyRead(600000))
            continue;
        while (cli.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(cli.readLine()).object();
            if (line.value("type").toString() != "progress")
                continue;
            if (line.value("done").toInt() == 0 && firstStepNs < 0)
                firstStepNs = clock.nsecsElapsed();
            else if (line.value("done").toInt() == kImageSize)
                wholeNs = clock.nsecsElapsed();
        }
    }
    cli.waitForFinished(10000);
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0 || firstStepNs < 0 || wholeNs < 0) {
        std::fprintf(stderr, "update failed: %s\n", cli.readAllStandardError().constData());
        return -1;
    }
    return (wholeNs - firstStepNs) / 1e9;
}

bool writeAll(int fd, const uint8_t* bytes, uint32_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<uint32_t>(n);
    }
    return true;
}

// The baseline: the update's frames over the same paced line from a minimal
// loop on one thread (no channel thread, no engine, no retries), so what
// the rig itself allows shows beside the engine.
class RawSerialLoop {
public:
    explicit RawSerialLoop(const QString& linkPath)
        : fd(::open(QFile::encodeName(linkPath).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        termios tio{};
        if (fd < 0 || ::tcgetattr(fd, &tio) != 0)
            return;
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B115200);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ready = ::tcsetattr(fd, TCSANOW, &tio) == 0;
        parser.reset(true);
    }
    ~RawSerialLoop()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Seconds of the image transfer (first data frame written to last
    // acknowledgement read), or a negative value when a reply did not come.
    double update(const QByteArray& image, int window)
    {
        if (!ready || !send(kCtrlCmd, 0, nullptr, 0) || !awaitReplies(1))
            return -1;
        const auto* data = reinterpret_cast<const uint8_t*>(image.constData());
        const auto size = static_cast<uint32_t>(image.size());
        QElapsedTimer timer;
        timer.start();
        for (uint32_t sent = 0; sent < size;) {
            int frames = 0;
            for (; frames < window && sent < size; ++frames) {
                const auto piece = static_cast<uint16_t>(std::min<uint32_t>(256, size - sent));
                if (!send(kDataCmd, sent, data + sent, piece))
                    return -1;
                sent += piece;
            }
            if (!awaitReplies(frames))
                return -1;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        return send(kCtrlCmd, 0xFFFFFFFF, nullptr, 0) && awaitReplies(1) ? seconds : -1;
    }

private:
    static constexpr uint16_t kCtrlCmd = 0x2F;
    static constexpr uint16_t kDataCmd = 0x2E;

    bool send(uint16_t cmd, uint32_t para, const uint8_t* data, uint16_t len)
    {
        uint8_t frame[kFrameHeaderSize + 256];
        uint32_t length = 0;
        makePackage(0xFF, cmd, para, len, data, frame, &length);
        return writeAll(fd, frame, length);
    }

    bool awaitReplies(int count)
    {
        uint8_t buffer[1024];
        while (count > 0) {
            pollfd set = {fd, POLLIN, 0};
            if (::poll(&set, 1, 5000) != 1)
                return false;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            for (ssize_t i = 0; i < n; ++i)
                count -= parser.feed(buffer[i]) ? 1 : 0;
        }
        return true;
    }

    int fd;
    bool ready = false;
    KvProtoParser parser;
};

void reportTransfers(int runs)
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
    std::printf("# update of 64 KiB at %d baud over a paced pseudo-terminal, %d runs a window count\n", kLineRate,
                runs);
    for (int window : {1, 16}) {
        const QString link = work.filePath(QString("line%1").arg(window));
        const KvBenchSimulator printer = pacedPrinter(link, work.filePath(QString("dumps%1").arg(window)));
        if (!printer.isReady()) {
            std::fprintf(stderr, "the simulator did not start (tools in %s)\n", kvBenchToolsDir().c_str());
            return;
        }
        std::vector<double> rates, shares, rawShares, ratios, usbShares;
        for (int run = 0; run < runs; ++run) {
            // Engine and raw loop alternate which goes first.
            double seconds = -1, rawSeconds = -1;
            for (bool rawFirst : {run % 2 == 1, run % 2 == 0}) {
                if (rawFirst)
                    rawSeconds = RawSerialLoop(link).update(bytes, window);
                else
                    seconds = timedUpdate(link, image, window);
            }
            // The USB printer port's channel over the same paced line.
            if (window == 16) {
                const double usbSeconds = timedUpdate(link, image, window, true);
                if (usbSeconds > 0)
                    usbShares.push_back(kImageSize / usbSeconds / lineBytesPerSecond);
            }
            if (seconds > 0) {
                rates.push_back(kImageSize / seconds);
                shares.push_back(kImageSize / seconds / lineBytesPerSecond);
            }
            if (rawSeconds > 0)
                rawShares.push_back(kImageSize / rawSeconds / lineBytesPerSecond);
            if (seconds > 0 && rawSeconds > 0)
                ratios.push_back(rawSeconds / seconds);
        }
        const std::string key = "serial_w" + std::to_string(window);
        kvBenchFigure(key + "_payload_bytes_per_s", rates, runs);
        kvBenchFigure(key + "_line_share", shares, runs);
        kvBenchFigure(key + "_raw_line_share", rawShares, runs);
        kvBenchFigure(key + "_ratio_to_raw", ratios, runs, "no run where both sides completed");
        if (window == 16)
            kvBenchFigure("usb_w16_line_share", usbShares, runs);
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
    std::printf("# idle open serial port over %.1f s\n", wall);
    kvBenchFigure("serial_idle_cpu_percent", {100.0 * cpu / wall}, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    reportIdleCpu(idleSeconds > 0 ? idleSeconds : 3.0);
    reportTransfers(runs);
    return 0;
}
