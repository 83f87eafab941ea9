// Figures for the protocol engine against corvane-printer-sim on loopback:
// firmware update throughput, CPU time and context switches at window
// counts 1, 4 and 16 next to three minimal socket loops (the transfer alone
// timed on every side), heap allocations, system calls per packet (strace)
// and window round trips, progress steps shown per second, CPU share while
// a silent printer is awaited, Cancel latency, and the receive path's cost
// per frame. Every figure is printed as a median of several runs with its
// spread and quartiles (KvBenchFigures.h).
//
// Usage: bench_proto [image KiB, default 1024] [runs, default 15]
//        bench_proto --traced-transfer SIDE WINDOW PORT KIB   (run by the
//        system-call count under strace: one marked transfer)
// The simulator is taken from CORVANE_TOOLS_DIR, else from this build.
// The engine's per-packet debug traces are switched off, as in corvane-cli.

#include "KvBenchFigures.h"
#include "KvBenchSimulator.h"
#include "KvCountingAllocator.h"
#include "KvProtoFrame.h"
#include "KvRawUpdateLoop.h"
#include "WorkController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <memory>
#include <random>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

// What the simulator is started through: taskset when the benchmark pins
// it to a core of its own (see pinToCores).
std::vector<std::string> simulatorLauncher;

KvBenchSimulatorOptions launchedThrough(const std::vector<std::string>& launcher)
{
    KvBenchSimulatorOptions options;
    options.launcher = launcher;
    return options;
}

std::vector<std::string> onLoopback(std::vector<std::string> args)
{
    args.insert(args.begin(), {"--udp", "127.0.0.1:0"});
    return args;
}

// The simulated printer as a child process on a free loopback port.
struct Simulator {
    explicit Simulator(std::vector<std::string> args)
        : process(onLoopback(std::move(args)), launchedThrough(simulatorLauncher)), port(process.port())
    {
    }
    KvBenchSimulator process;
    uint16_t port;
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

// A firmware update of image, written to a file in dir.
KvUpdateProgramParameters updateOf(const QTemporaryDir& dir, const QByteArray& image)
{
    KvUpdateProgramParameters update;
    update.ctrl_cmd = 0x2F;
    update.data_cmd = 0x2E;
    update.filename = dir.filePath("fw.bin");
    QFile out(update.filename);
    if (!out.open(QIODevice::WriteOnly) || out.write(image) != image.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(update.filename));
    return update;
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

// Process-wide counters of this process (every thread): CPU seconds and
// context switches.
struct Usage {
    double cpuSeconds = 0;
    long switches = 0;
};

Usage usageNow()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

// The transfer of one run, from its first window's leaving to its last
// window's answer: wall time, CPU, switches and heap allocations in between.
class TransferClock : public KvTransferSpan {
public:
    void began() override
    {
        startUsage = usageNow();
        kvStartCountingAllocations();
        start = std::chrono::steady_clock::now();
        begun = true;
    }
    void ended() override
    {
        end = std::chrono::steady_clock::now();
        allocations = kvStopCountingAllocations();
        endUsage = usageNow();
        done = begun;
    }
    bool complete() const { return done; }
    double seconds() const { return std::chrono::duration<double>(end - start).count(); }
    double cpuSeconds() const { return endUsage.cpuSeconds - startUsage.cpuSeconds; }
    long switches() const { return endUsage.switches - startUsage.switches; }
    uint64_t allocationCount() const { return allocations; }

private:
    std::chrono::steady_clock::time_point start, end;
    Usage startUsage, endUsage;
    uint64_t allocations = 0;
    bool begun = false;
    bool done = false;
};

// Every window's round trip of an engine run, first send to last reply, and
// the heap allocations made while the windows ran (between them the engine
// only reports its progress, at most 20 steps a second).
class WindowTimes : public KvWindowObserver {
public:
    WindowTimes() { microseconds.reserve(1 << 16); }
    void windowStarting() override { allocationsBefore = kvAllocationsSoFar(); }
    void windowEnded(std::chrono::nanoseconds took, bool completed, uint32_t attempts) override
    {
        allocationsInWindows += kvAllocationsSoFar() - allocationsBefore;
        if (microseconds.size() < microseconds.capacity())
            microseconds.push_back(static_cast<double>(took.count()) / 1e3);
        if (!completed || attempts > 1)
            ++retried;
    }
    void clear()
    {
        microseconds.clear();
        retried = 0;
        allocationsInWindows = 0;
    }
    std::vector<double> microseconds;
    int retried = 0;
    uint64_t allocationsInWindows = 0;

private:
    uint64_t allocationsBefore = 0;
};

struct RunCost {
    bool ok = false;
    double seconds = 0;      // the transfer only
    double cpuSeconds = 0;
    long switches = 0;
    double setupSeconds = 0;  // the rest of the operation (engine only)
    uint64_t allocations = 0;
};

RunCost costOf(const TransferClock& clock)
{
    RunCost cost;
    cost.seconds = clock.seconds();
    cost.cpuSeconds = clock.cpuSeconds();
    cost.switches = clock.switches();
    cost.allocations = clock.allocationCount();
    return cost;
}

// Marks the engine's transfer on the worker thread as the engine reports
// its steps: the first comes before the first window leaves, the last once
// every window is answered.
QMetaObject::Connection markTransfer(WorkController& controller, KvTransferSpan& span)
{
    auto begun = std::make_shared<bool>(false);
    return QObject::connect(
        &controller.work, &WorkObject::onProgress, &controller.work,
        [&span, begun](quint32 done, quint32 total) {
            if (!*begun) {
                *begun = true;
                span.began();
            } else if (done == total) {
                span.ended();
            }
        },
        Qt::DirectConnection);
}

RunCost engineUpdate(WorkController& controller, uint16_t port, uint32_t window, const KvUpdateProgramParameters& update)
{
    bool succeeded = false;
    TransferClock clock;
    const auto outcome = QObject::connect(&controller.work, &WorkObject::onOutcome,
                                          [&succeeded](const KvOperationOutcome& o) { succeeded = o.succeeded(); });
    const auto steps = markTransfer(controller, clock);
    const double operationSeconds = runOperation(controller, &WorkObject::onUpdateProgramFinished, [&] {
        emit controller.doUpdateProgram(netPort(port), protocol(window, kvWindowReceiveTimeout(window, 256), 20), update);
    });
    QObject::disconnect(steps);
    QObject::disconnect(outcome);
    RunCost cost = costOf(clock);
    cost.ok = operationSeconds > 0 && succeeded && clock.complete();
    cost.setupSeconds = operationSeconds - cost.seconds;
    return cost;
}

// The raw loops have no retries: a run that lost a datagram is made again,
// up to three times, and counts as failed after that.
using RawLoop = bool (*)(uint16_t, const QByteArray&, uint16_t, uint32_t, int, KvTransferSpan&);

RunCost rawUpdate(RawLoop loop, uint16_t port, const QByteArray& image, uint32_t window, int* redone)
{
    RunCost cost;
    for (int attempt = 0; attempt < 3 && !cost.ok; ++attempt) {
        if (attempt > 0)
            ++*redone;
        TransferClock clock;
        const bool ok = loop(port, image, 256, window, 2000, clock);
        cost = costOf(clock);
        cost.ok = ok && clock.complete();
    }
    return cost;
}

// The values of one side's figures over the runs that completed.
struct SideFigures {
    std::vector<double> rate, cpu, switches;
    void add(const RunCost& cost, double megabytes, double mebibytes, double packets)
    {
        rate.push_back(megabytes / cost.seconds);
        cpu.push_back(cost.cpuSeconds * 1000 / mebibytes);
        switches.push_back(cost.switches / packets);
    }
    void print(const std::string& prefix, const std::string& side, size_t runs) const
    {
        kvBenchFigure(prefix + side + "_mb_per_s", rate, runs);
        kvBenchFigure(prefix + side + "_cpu_ms_per_mib", cpu, runs);
        kvBenchFigure(prefix + side + "_switches_per_packet", switches, runs);
    }
};

// Per run: the median, 99th percentile and worst of the window round trips.
struct RoundTripFigures {
    std::vector<double> p50, p99, worst, p99ToP50, retried;
    void add(WindowTimes& times)
    {
        std::vector<double> sorted = times.microseconds;
        std::sort(sorted.begin(), sorted.end());
        if (!sorted.empty()) {
            p50.push_back(kvBenchQuantile(sorted, 0.5));
            p99.push_back(kvBenchQuantile(sorted, 0.99));
            worst.push_back(sorted.back());
            p99ToP50.push_back(p99.back() / p50.back());
        }
        retried.push_back(times.retried);
    }
};

void benchUpdate(const QByteArray& image, int runs)
{
    const double megabytes = image.size() / 1e6;
    const double mebibytes = image.size() / 1048576.0;
    const double packets = std::ceil(image.size() / 256.0);
    QTemporaryDir dir;
    const KvUpdateProgramParameters update = updateOf(dir, image);

    std::printf("# firmware update of %.2f MB (%.0f packets of 256 bytes), %d runs a window count, "
                "the engine and the three raw loops taking turns; only the transfer is timed\n",
                megabytes, packets, runs);
    Simulator sim({});
    WorkController controller;
    WindowTimes windowTimes;
    controller.work.engine().setWindowObserver(&windowTimes);
    enum Side { Engine, Raw, Blocking, Hop, Sides };
    for (const uint32_t window : {1u, 4u, 16u}) {
        SideFigures figures[Sides];
        std::vector<double> ratio, ratioToBlocking, ratioToHop, cpuRatio, cpuRatioToBlocking, setupMs, allocations,
            windowAllocations;
        RoundTripFigures roundTrips;
        int rawRedone = 0;
        for (int run = 0; run < runs; ++run) {
            RunCost cost[Sides];
            // The sides take turns at going first, so a drift in the
            // machine's state favours none of them.
            for (int turn = 0; turn < Sides; ++turn) {
                switch ((run + turn) % Sides) {
                case Engine:
                    windowTimes.clear();
                    cost[Engine] = engineUpdate(controller, sim.port, window, update);
                    if (cost[Engine].ok) {
                        roundTrips.add(windowTimes);
                        windowAllocations.push_back(static_cast<double>(windowTimes.allocationsInWindows) / packets);
                    }
                    break;
                case Raw:
                    cost[Raw] = rawUpdate(&kvRawUpdate, sim.port, image, window, &rawRedone);
                    break;
                case Blocking:
                    cost[Blocking] = rawUpdate(&kvRawUpdateBlocking, sim.port, image, window, &rawRedone);
                    break;
                default:
                    cost[Hop] = rawUpdate(&kvRawUpdateWithReceiverThread, sim.port, image, window, &rawRedone);
                    break;
                }
            }
            for (int side = 0; side < Sides; ++side)
                if (cost[side].ok)
                    figures[side].add(cost[side], megabytes, mebibytes, packets);
            const RunCost& engine = cost[Engine];
            if (engine.ok) {
                setupMs.push_back(engine.setupSeconds * 1000);
                allocations.push_back(static_cast<double>(engine.allocations) / packets);
            }
            if (engine.ok && cost[Raw].ok) {
                ratio.push_back(cost[Raw].seconds / engine.seconds);
                cpuRatio.push_back(engine.cpuSeconds / cost[Raw].cpuSeconds);
            }
            if (engine.ok && cost[Blocking].ok) {
                ratioToBlocking.push_back(cost[Blocking].seconds / engine.seconds);
                cpuRatioToBlocking.push_back(engine.cpuSeconds / cost[Blocking].cpuSeconds);
            }
            if (engine.ok && cost[Hop].ok)
                ratioToHop.push_back(cost[Hop].seconds / engine.seconds);
        }
        const std::string w = "update_w" + std::to_string(window) + "_";
        const size_t made = static_cast<size_t>(runs);
        figures[Engine].print(w, "engine", made);
        figures[Raw].print(w, "raw", made);
        figures[Blocking].print(w, "blocking", made);
        figures[Hop].print(w, "hop", made);
        kvBenchFigure(w + "ratio", ratio, made, "no run where both sides completed");
        kvBenchFigure(w + "ratio_to_blocking", ratioToBlocking, made, "no run where both sides completed");
        kvBenchFigure(w + "ratio_to_hop", ratioToHop, made, "no run where both sides completed");
        kvBenchFigure(w + "cpu_ratio", cpuRatio, made, "no run where both sides completed");
        kvBenchFigure(w + "cpu_ratio_to_blocking", cpuRatioToBlocking, made, "no run where both sides completed");
        kvBenchFigure(w + "engine_setup_ms", setupMs, made);
        for (const auto& figure : {std::make_pair("engine_allocations_per_packet", &allocations),
                                   std::make_pair("engine_window_allocations_per_packet", &windowAllocations)}) {
            if (kvAllocationsCountable())
                kvBenchFigure(w + figure.first, *figure.second, made);
            else
                std::printf("FAILED %s%s %d the allocator cannot be counted here\n", w.c_str(), figure.first, runs);
        }
        kvBenchFigure(w + "window_p50_us", roundTrips.p50, made);
        kvBenchFigure(w + "window_p99_us", roundTrips.p99, made);
        kvBenchFigure(w + "window_max_us", roundTrips.worst, made);
        kvBenchFigure(w + "window_p99_to_p50", roundTrips.p99ToP50, made);
        kvBenchFigure(w + "windows_retried", roundTrips.retried, made);
        std::printf("# window %u: raw loop runs made again after a lost datagram: %d\n", window, rawRedone);
    }
    controller.work.engine().setWindowObserver(nullptr);
}

// System calls per packet, counted by strace(1) between two marks that a
// traced child of this program makes around one transfer (a call nothing
// else makes: access() of a path that does not exist).
const char* const kBeganMark = "/corvane-bench-mark/transfer-began";
const char* const kEndedMark = "/corvane-bench-mark/transfer-ended";

class MarkedSpan : public KvTransferSpan {
public:
    void began() override { (void)!::access(kBeganMark, F_OK); }
    void ended() override { (void)!::access(kEndedMark, F_OK); }
};

const char* const kSides[] = {"engine", "raw", "blocking", "hop"};

// The child's part: one update of `kib` KiB by `side` to the simulator on port.
int tracedTransfer(const QString& side, uint32_t window, uint16_t port, int kib)
{
    const QByteArray image(kib * 1024, '\x5A');
    MarkedSpan marks;
    if (side == "engine") {
        QTemporaryDir dir;
        const KvUpdateProgramParameters update = updateOf(dir, image);
        WorkController controller;
        bool succeeded = false;
        QObject::connect(&controller.work, &WorkObject::onOutcome,
                         [&succeeded](const KvOperationOutcome& o) { succeeded = o.succeeded(); });
        markTransfer(controller, marks);
        const double seconds = runOperation(controller, &WorkObject::onUpdateProgramFinished, [&] {
            emit controller.doUpdateProgram(netPort(port), protocol(window, kvWindowReceiveTimeout(window, 256), 20),
                                            update);
        });
        return seconds > 0 && succeeded ? 0 : 1;
    }
    const RawLoop loop = side == "raw" ? &kvRawUpdate : side == "blocking" ? &kvRawUpdateBlocking
                                                                           : &kvRawUpdateWithReceiverThread;
    return loop(port, image, 256, window, 2000, marks) ? 0 : 1;
}

// The system calls of every thread between the two marks in an strace -f
// output, by name; empty when a mark is missing.
std::map<std::string, int> callsBetweenMarks(const QString& traceFile)
{
    QFile trace(traceFile);
    std::map<std::string, int> calls;
    if (!trace.open(QIODevice::ReadOnly))
        return calls;
    // "PID name(" starts a call; "<... name resumed>" only ends one.
    const QRegularExpression callStart(QStringLiteral("^\\d+\\s+(\\w+)\\("));
    bool inside = false;
    bool ended = false;
    while (!trace.atEnd()) {
        const QString line = QString::fromLatin1(trace.readLine());
        if (line.contains(QLatin1String(kBeganMark))) {
            inside = true;
            continue;
        }
        if (line.contains(QLatin1String(kEndedMark))) {
            ended = inside;
            break;
        }
        const QRegularExpressionMatch match = callStart.match(line);
        if (inside && match.hasMatch())
            ++calls[match.captured(1).toStdString()];
    }
    if (!ended)
        calls.clear();
    return calls;
}

void benchSystemCalls(int runs)
{
    constexpr int kKib = 256;
    const double packets = kKib * 1024 / 256.0;
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    std::printf("# system calls per packet of the transfer, all threads, counted by strace -f over %d KiB, %d runs\n",
                kKib, runs);
    Simulator sim({});
    for (const uint32_t window : {1u, 16u}) {
        for (const char* side : kSides) {
            const std::string key = "update_w" + std::to_string(window) + "_" + side + "_syscalls_per_packet";
            if (strace.isEmpty()) {
                std::printf("FAILED %s %d strace is not installed\n", key.c_str(), runs);
                continue;
            }
            std::vector<double> perPacket;
            std::map<std::string, int> lastCalls;
            for (int run = 0; run < runs; ++run) {
                QTemporaryDir dir;
                const QString traceFile = dir.filePath(QStringLiteral("trace.txt"));
                QProcess child;
                child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                child.start(strace, {"-f", "-qq", "-o", traceFile, QCoreApplication::applicationFilePath(),
                                     "--traced-transfer", side, QString::number(window), QString::number(sim.port),
                                     QString::number(kKib)});
                if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
                    continue;
                const std::map<std::string, int> calls = callsBetweenMarks(traceFile);
                int total = 0;
                for (const auto& entry : calls)
                    total += entry.second;
                if (total == 0)
                    continue;
                perPacket.push_back(total / packets);
                lastCalls = calls;
            }
            kvBenchFigure(key, perPacket, static_cast<size_t>(runs));
            std::printf("# window %u, %s, by call (last run, per packet):", window, side);
            for (const auto& entry : lastCalls)
                std::printf(" %s %.2f", entry.first.c_str(), entry.second / packets);
            std::printf("\n");
        }
    }
}

// Pins this process (and so every thread it starts) to the last core and
// the simulators to the first, so that neither side's scheduling moves the
// other's figures; on one core, or without taskset, nothing is pinned.
void pinToCores()
{
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    if (cores < 2 || taskset.isEmpty()) {
        std::printf("# not pinned to cores (%ld online%s)\n", cores, taskset.isEmpty() ? ", no taskset" : "");
        return;
    }
    cpu_set_t own;
    CPU_ZERO(&own);
    CPU_SET(static_cast<int>(cores - 1), &own);
    if (::sched_setaffinity(0, sizeof own, &own) != 0) {
        std::printf("# not pinned to cores: sched_setaffinity failed\n");
        return;
    }
    simulatorLauncher = {taskset.toStdString(), "-c", "0"};
    std::printf("# pinned: the simulator on core 0, this benchmark (engine and raw loops) on core %ld\n", cores - 1);
}

// The most values of sorted times (ns) that fall in any one second.
int mostInOneSecond(const std::vector<qint64>& times)
{
    int most = 0;
    size_t first = 0;
    for (size_t last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= 1000000000LL)
            ++first;
        most = std::max(most, static_cast<int>(last - first + 1));
    }
    return most;
}

// A long update at window 1 (thousands of windows a second): how many
// progress signals reach the window in its busiest second.
void benchProgressRate(const QByteArray& image, int runs)
{
    QTemporaryDir dir;
    const KvUpdateProgramParameters update = updateOf(dir, image);
    Simulator sim({});
    WorkController controller;
    std::vector<double> busiest, seconds;
    for (int run = 0; run < runs; ++run) {
        std::vector<qint64> times;
        QElapsedTimer clock;
        clock.start();
        const auto steps = QObject::connect(&controller.work, &WorkObject::onProgress,
                                            [&](quint32, quint32) { times.push_back(clock.nsecsElapsed()); });
        const RunCost cost = engineUpdate(controller, sim.port, 1, update);
        QObject::disconnect(steps);
        if (!cost.ok)
            continue;
        busiest.push_back(mostInOneSecond(times));
        seconds.push_back(cost.seconds);
    }
    std::printf("# progress during an update of %.1f MiB at window 1\n", image.size() / 1048576.0);
    kvBenchFigure("progress_long_update_s", seconds, runs);
    kvBenchFigure("progress_signals_busiest_second", busiest, runs);
}

void benchSilentWait(int runs)
{
    Simulator sim({"--silent"});
    WorkController controller;
    // One attempt with a 2 s reply time-out: nearly all of it is waiting.
    std::vector<double> shares;
    for (int run = 0; run < runs; ++run) {
        const Usage before = usageNow();
        const double seconds = runOperation(controller, &WorkObject::onCommunicationTestFinished, [&] {
            emit controller.doCommunicationTest(netPort(sim.port), protocol(1, 2000, 1));
        });
        if (seconds > 0)
            shares.push_back((usageNow().cpuSeconds - before.cpuSeconds) / seconds * 100);
    }
    kvBenchFigure("silent_wait_cpu_percent", shares, runs);
}

// Cancel while the update's start request awaits a silent printer (its wait
// would last 1100 ms x 20), or while a slowed transfer runs.
void benchCancel(int runs)
{
    QTemporaryDir dir;
    const KvUpdateProgramParameters update = updateOf(dir, QByteArray(256 * 1000, 'x'));

    struct Variant {
        const char* key;
        std::vector<std::string> simArgs;
    };
    const Variant variants[] = {
        {"cancel_silent_ms", {"--silent"}},
        {"cancel_running_ms", {"--delay", "5"}},
    };
    for (const Variant& v : variants) {
        Simulator sim(v.simArgs);
        WorkController controller;
        std::vector<double> latencies;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer sinceCancel;
            QEventLoop loop;
            QTimer::singleShot(30000, &loop, [&loop] { loop.exit(1); });
            const auto finished = QObject::connect(&controller.work, &WorkObject::onUpdateProgramFinished, &loop,
                                                   [&loop] { loop.exit(0); });
            QTimer::singleShot(300, [&] {
                sinceCancel.start();
                controller.work.cancel();
            });
            emit controller.doUpdateProgram(netPort(sim.port), protocol(1, 1100, 20), update);
            const bool ended = loop.exec() == 0;
            QObject::disconnect(finished);
            if (ended && sinceCancel.isValid())
                latencies.push_back(sinceCancel.nsecsElapsed() / 1e6);
        }
        kvBenchFigure(v.key, latencies, runs);
    }
}

// The stream a printer sends: frames of `dataSize` bytes (0: bare
// acknowledgements), parameters 256 apart.
QByteArray frameStream(int frames, int dataSize, uint16_t cmd)
{
    std::mt19937 random(5);
    QByteArray stream;
    QByteArray data(dataSize, '\0');
    for (int i = 0; i < frames; ++i) {
        for (char& b : data)
            b = static_cast<char>(random());
        stream += makePackage(0xFF, cmd, static_cast<uint32_t>(i * 256), data);
    }
    return stream;
}

// Feeds the stream to the engine's receive entry as the worker's receive
// does (in calls of at most 1024 bytes), each window of 16 taken back after
// it is fed, as the collect loop takes it: parse, queue and take, on the
// one thread that receives. Nanoseconds per frame; negative when a packet
// was not taken.
double receivePathAlone(const QByteArray& stream, int frames, uint16_t cmd)
{
    constexpr int kCallBytes = 1024;
    constexpr int kWindow = 16;
    KvProtoEngine engine;
    engine.resetReceiving(true);
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.constData());
    const int frameSize = stream.size() / frames;
    QByteArray reply;
    int taken = 0;
    QElapsedTimer timer;
    timer.start();
    for (int first = 0; first < frames; first += kWindow) {
        const int begin = first * frameSize;
        const int end = std::min(stream.size(), begin + kWindow * frameSize);
        for (int offset = begin; offset < end; offset += kCallBytes)
            engine.parseReceivedData(bytes + offset, static_cast<uint32_t>(std::min(kCallBytes, end - offset)));
        for (int i = first; i < std::min(frames, first + kWindow); ++i)
            taken += engine.takeResponse(cmd, static_cast<uint32_t>(i * 256), reply) ? 1 : 0;
    }
    const double nanoseconds = static_cast<double>(timer.nsecsElapsed());
    return taken == frames ? nanoseconds / frames : -1;
}

void benchParser(int runs)
{
    constexpr int kFrames = 16384;
    const QByteArray dataStream = frameStream(kFrames, 256, 0x2C);
    const QByteArray ackStream = frameStream(kFrames, 0, 0x2E);
    const auto* bytes = reinterpret_cast<const uint8_t*>(dataStream.constData());
    std::vector<double> feedNs, dataAloneNs, ackAloneNs, dataAloneMbPerS;
    for (int run = 0; run < runs; ++run) {
        KvProtoParser parser;
        parser.reset(true);
        QElapsedTimer timer;
        timer.start();
        int frames = 0;
        for (int i = 0; i < dataStream.size(); ++i)
            frames += parser.feed(bytes[i]);
        if (frames == kFrames)
            feedNs.push_back(static_cast<double>(timer.nsecsElapsed()) / kFrames);
        const double perDataFrameAlone = receivePathAlone(dataStream, kFrames, 0x2C);
        if (perDataFrameAlone > 0) {
            dataAloneNs.push_back(perDataFrameAlone);
            dataAloneMbPerS.push_back((dataStream.size() / double(kFrames)) / perDataFrameAlone * 1e3);
        }
        const double perAckAlone = receivePathAlone(ackStream, kFrames, 0x2E);
        if (perAckAlone > 0)
            ackAloneNs.push_back(perAckAlone);
    }
    std::printf("# receive path: %d frames of 268 bytes and of 12 bytes, calls of at most 1024 bytes, checks on\n",
                kFrames);
    kvBenchFigure("parser_feed_ns_per_frame", feedNs, runs);
    kvBenchFigure("receive_alone_data_ns_per_frame", dataAloneNs, runs);
    kvBenchFigure("receive_alone_data_mb_per_s", dataAloneMbPerS, runs);
    kvBenchFigure("receive_alone_ack_ns_per_frame", ackAloneNs, runs);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    kvRegisterMetaTypes();
    if (argc == 6 && std::strcmp(argv[1], "--traced-transfer") == 0)
        return tracedTransfer(QString::fromLatin1(argv[2]), static_cast<uint32_t>(std::atoi(argv[3])),
                              static_cast<uint16_t>(std::atoi(argv[4])), std::atoi(argv[5]));
    const int kib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    pinToCores();

    std::mt19937 random(1);
    QByteArray image(kib * 1024, '\0');
    for (char& b : image)
        b = static_cast<char>(random());

    benchUpdate(image, runs);
    benchSystemCalls(3);
    benchProgressRate(image.repeated(8), runs);
    benchSilentWait(runs);
    benchCancel(runs);
    benchParser(runs);
    return 0;
}
