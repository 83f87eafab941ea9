// Figures for the protocol engine against corvane-printer-sim on loopback:
// firmware update throughput and CPU time at window counts 1, 4 and 16 next
// to a minimal socket loop, CPU share while a silent printer is awaited,
// Cancel latency, and receive parser throughput.
//
// Usage: bench_proto [image KiB, default 1024]
// The simulator is taken from CORVANE_TOOLS_DIR, else from this build.
// The engine's per-packet debug traces are switched off, as in corvane-cli.

#include "KvProtoFrame.h"
#include "KvRawUpdateLoop.h"
#include "WorkController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

struct Goal {
    const char* what;
    bool met;
};
std::vector<Goal> goals;

double cpuSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

QString simulatorPath()
{
    const QByteArray dir = qgetenv("CORVANE_TOOLS_DIR");
    return QDir(dir.isEmpty() ? QStringLiteral(CORVANE_BUILD_TOOLS_DIR) : QString::fromLocal8Bit(dir))
        .filePath("corvane-printer-sim");
}

// The simulated printer as a child process on a free loopback port.
class Simulator {
public:
    explicit Simulator(const QStringList& args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(simulatorPath(), QStringList{"--udp", "127.0.0.1:0"} + args);
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(10000))
            out += process.readAllStandardOutput();
        const auto match = QRegularExpression("listening 127\\.0\\.0\\.1:(\\d+)").match(QString::fromLatin1(out));
        port = match.hasMatch() ? static_cast<uint16_t>(match.captured(1).toUInt()) : 0;
    }
    ~Simulator()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
    uint16_t port = 0;

private:
    QProcess process;
};

KvIOPortConfiguration netPort(uint16_t port)
{
    KvIOPortConfiguration record;
    std::memset(&record, 0, sizeof record);
    record.type = PortNet;
    kvSetField(record.net_ip, QByteArray("127.0.0.1"));
    record.net_port = port;
    kvSetField(record.name, QByteArray("127.0.0.1:") + QByteArray::number(port));
    return record;
}

KvProtoParameters protocol(uint32_t windowCount, uint32_t recvtimeout, uint32_t maxretry)
{
    KvProtoParameters proto = {};
    proto.baudrate = 115200;
    proto.head = 0xFEFF;
    proto.pktcount = windowCount;
    proto.pktsize = 256;
    proto.sendtimeout = 60000;
    proto.recvtimeout = recvtimeout;
    proto.maxretry = maxretry;
    return proto;
}

// Runs one operation started by start() until finishedSignal; the wall time
// in seconds, or a negative value when it did not end within limitMs.
template <typename Start, typename Signal>
double runOperation(WorkController& controller, Signal finishedSignal, Start start, int limitMs = 120000)
{
    QEventLoop loop;
    QTimer::singleShot(limitMs, &loop, [&loop] { loop.exit(1); });
    const auto connection = QObject::connect(&controller.work, finishedSignal, &loop, [&loop] { loop.exit(0); });
    QElapsedTimer timer;
    timer.start();
    start();
    const int status = loop.exec();
    QObject::disconnect(connection);
    return status == 0 ? timer.nsecsElapsed() / 1e9 : -1.0;
}

void benchUpdate(const QByteArray& image)
{
    const double megabytes = image.size() / 1e6;
    QTemporaryDir dir;
    const QString file = dir.filePath("fw.bin");
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(image);
    out.close();
    KvUpdateProgramParameters update;
    update.ctrl_cmd = 0x2F;
    update.data_cmd = 0x2E;
    update.filename = file;

    std::printf("Firmware update of %.2f MB, packets of 256 bytes (MB/s; CPU seconds of this process):\n", megabytes);
    Simulator sim({});
    WorkController controller;
    for (const uint32_t window : {1u, 4u, 16u}) {
        QStringList messages;
        const auto collect = QObject::connect(&controller.work, &WorkObject::onMessage,
                                              [&messages](const QString& m) { messages << m; });
        const double cpuBefore = cpuSeconds();
        const double engineSeconds = runOperation(controller, &WorkObject::onUpdateProgramFinished, [&] {
            emit controller.doUpdateProgram(netPort(sim.port), protocol(window, kvWindowReceiveTimeout(window, 256), 20),
                                            update);
        });
        const double engineCpu = cpuSeconds() - cpuBefore;
        QObject::disconnect(collect);
        const bool engineOk = engineSeconds > 0 && !messages.isEmpty() && messages.last().startsWith("Update Success");

        const double rawCpuBefore = cpuSeconds();
        QElapsedTimer raw;
        raw.start();
        const bool rawOk = kvRawUpdate(sim.port, image, 256, window, 2000);
        const double rawSeconds = raw.nsecsElapsed() / 1e9;
        const double rawCpu = cpuSeconds() - rawCpuBefore;

        const double engineRate = megabytes / engineSeconds, rawRate = megabytes / rawSeconds;
        std::printf("  window %2u: engine %7.2f MB/s, %.3f s CPU%s | raw loop %7.2f MB/s, %.3f s CPU%s | ratio %.2f\n",
                    window, engineRate, engineCpu, engineOk ? "" : " (FAILED)", rawRate, rawCpu,
                    rawOk ? "" : " (FAILED)", engineRate / rawRate);
        if (window == 16)
            goals.push_back({"window 16 update >= 0.5 x raw loop", engineOk && rawOk && engineRate >= 0.5 * rawRate});
    }
}

void benchSilentWait()
{
    Simulator sim({"--silent"});
    WorkController controller;
    // One attempt with a 3 s reply time-out: nearly all of it is waiting.
    const double cpuBefore = cpuSeconds();
    const double seconds = runOperation(controller, &WorkObject::onCommunicationTestFinished, [&] {
        emit controller.doCommunicationTest(netPort(sim.port), protocol(1, 3000, 1));
    });
    const double share = (cpuSeconds() - cpuBefore) / seconds;
    std::printf("Waiting %.2f s on a silent printer: %.2f %% of one core\n", seconds, share * 100);
    goals.push_back({"silent wait < 2 % of a core", seconds > 0 && share < 0.02});
}

// Cancel while the update's start request awaits a silent printer (its wait
// would last 1100 ms x 20), or while a slowed transfer runs.
void benchCancel()
{
    constexpr int kRuns = 5;
    QTemporaryDir dir;
    const QString file = dir.filePath("fw.bin");
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(QByteArray(256 * 1000, 'x'));
    out.close();
    KvUpdateProgramParameters update;
    update.ctrl_cmd = 0x2F;
    update.data_cmd = 0x2E;
    update.filename = file;

    struct Variant {
        const char* what;
        QStringList simArgs;
        bool directStore;
    };
    const Variant variants[] = {
        {"cancel(), silent printer", {"--silent"}, false},
        {"cancel(), transfer running", {"--delay", "5"}, false},
        {"run flag store, silent printer", {"--silent"}, true},
        {"run flag store, transfer running", {"--delay", "5"}, true},
    };
    std::printf("Cancel latency, request to finished signal incl. closing the port (%d runs):\n", kRuns);
    double worstCancel = 0;
    for (const Variant& v : variants) {
        Simulator sim(v.simArgs);
        WorkController controller;
        std::vector<double> latencies;
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer sinceCancel;
            QEventLoop loop;
            const auto finished = QObject::connect(&controller.work, &WorkObject::onUpdateProgramFinished, &loop,
                                                   [&loop] { loop.quit(); });
            QTimer::singleShot(300, [&] {
                sinceCancel.start();
                if (v.directStore)
                    controller.work.running = false;  // what a window's Cancel may do
                else
                    controller.work.cancel();
            });
            emit controller.doUpdateProgram(netPort(sim.port), protocol(1, 1100, 20), update);
            loop.exec();
            QObject::disconnect(finished);
            latencies.push_back(sinceCancel.nsecsElapsed() / 1e6);
        }
        std::sort(latencies.begin(), latencies.end());
        std::printf("  %-34s median %7.2f ms, max %7.2f ms\n", v.what, latencies[kRuns / 2], latencies.back());
        if (!v.directStore)
            worstCancel = std::max(worstCancel, latencies.back());
    }
    // A bare store into the run flag is seen only at the engine's next
    // wake-up; Cancel goes through cancel(), which wakes it.
    goals.push_back({"Cancel (cancel()) < 100 ms", worstCancel < 100});
}

QByteArray frameStream(int frames)
{
    std::mt19937 random(5);
    QByteArray stream;
    QByteArray data(256, '\0');
    for (int i = 0; i < frames; ++i) {
        for (char& b : data)
            b = static_cast<char>(random());
        stream += makePackage(0xFF, 0x2C, static_cast<uint32_t>(i * 256), data);
    }
    return stream;
}

void benchParser()
{
    const QByteArray stream = frameStream(4096);  // about 1.1 MB
    constexpr int kRounds = 64;
    const double megabytes = stream.size() * static_cast<double>(kRounds) / 1e6;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.constData());

    KvProtoParser parser;
    parser.reset(true);
    QElapsedTimer timer;
    timer.start();
    int frames = 0;
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < stream.size(); ++i)
            frames += parser.feed(bytes[i]);
    const double parserRate = megabytes / (timer.nsecsElapsed() / 1e9);

    // The engine's receive entry also copies each packet into the queue.
    KvProtoWorkObject engine;
    engine.parser.reset(true);
    timer.restart();
    for (int round = 0; round < kRounds; ++round) {
        engine.parseReceivedData(bytes, static_cast<uint32_t>(stream.size()));
        engine.clearReceivedPackages();
    }
    const double entryRate = megabytes / (timer.nsecsElapsed() / 1e9);
    std::printf("Receive parser over %.0f MB of 268-byte frames (checks on): KvProtoParser::feed %.0f MB/s "
                "(%d frames), parseReceivedData with queueing %.0f MB/s\n",
                megabytes, parserRate, frames, entryRate);
    goals.push_back({"parser >= 200 MB/s", parserRate >= 200 && entryRate >= 200});
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    kvRegisterMetaTypes();
    const int kib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;

    std::mt19937 random(1);
    QByteArray image(kib * 1024, '\0');
    for (char& b : image)
        b = static_cast<char>(random());

    benchUpdate(image);
    benchSilentWait();
    benchCancel();
    benchParser();

    std::printf("Goals:\n");
    bool allMet = true;
    for (const Goal& goal : goals) {
        std::printf("  %-40s %s\n", goal.what, goal.met ? "met" : "MISSED");
        allMet = allMet && goal.met;
    }
    return allMet ? 0 : 1;
}
