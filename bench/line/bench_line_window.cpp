// The window's Line tab while 64 network printers are updated: how late the
// window's event loop gets around to a timer that wants it every 10 ms (the
// longest and the 99th percentile of its lateness over the run), and how
// long the whole run takes. A window that stays responsive answers within a
// frame or two even while every row changes.
//
// Usage: bench_line_window [runs, default 5]. Needs QT_QPA_PLATFORM
// (offscreen by default) and the simulator from CORVANE_TOOLS_DIR. Prints
// FIGURE lines (KvBenchFigures.h) for scripts/bench.sh.

#include "KvBenchFigures.h"
#include "KvBenchSimulator.h"
#include "KvLineTab.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

constexpr int kPrinters = 64;
constexpr int kTickMs = 10;

// The simulator's printers as the tab's targets, each on a loopback port of its own.
QList<KvTarget> targetsOf(const KvBenchSimulator& sim)
{
    QList<KvTarget> targets;
    for (size_t i = 0; i < sim.where().size(); ++i) {
        const std::string& where = sim.where()[i];
        KvTarget target;
        target.name = QString::fromStdString(where.substr(0, where.rfind(':')));
        target.netPort = sim.port(i);
        targets << target;
    }
    return targets;
}

struct Lateness {
    bool finished = false;
    double worstMs = 0;
    double p99Ms = 0;
    double runSeconds = 0;
};

// One "Update all" over every row, with a 10 ms timer watching the loop.
Lateness updateAll(KvLineTab& tab)
{
    Lateness result;
    std::vector<double> late;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        late.push_back(std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - kTickMs));
        sinceTick.start();
    });
    QEventLoop loop;
    QObject::connect(&tab, &KvLineTab::runEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    QElapsedTimer run;
    run.start();
    sinceTick.start();
    ticker.start();
    tab.findChild<QPushButton*>("btnLineUpdateAll")->click();
    loop.exec();
    ticker.stop();
    result.runSeconds = run.nsecsElapsed() / 1e9;
    result.finished = !tab.isRunning()
        && tab.findChild<QLabel*>("labelLineSummary")->text().startsWith(QStringLiteral("%1 succeeded").arg(kPrinters));
    if (late.empty())
        return result;
    std::sort(late.begin(), late.end());
    result.worstMs = late.back();
    result.p99Ms = late[static_cast<size_t>(late.size() * 0.99)];
    return result;
}

// The printers, the image and the job the window's panels would give the tab.
struct BenchSources : KvFoundPrinterSource, KvFontSource, KvLineForm {
    BenchSources(QList<KvTarget> targets_, QString image_) : targets(std::move(targets_)), image(std::move(image_))
    {
    }
    QList<KvTarget> foundPrinterTargets() const override { return targets; }
    bool fontsToSend(QList<KvDownloadFontParameters>*, QString*) const override { return false; }
    KvLineJob lineJobBase() const override
    {
        KvLineJob job;
        job.protocol.windowCount = 16;
        return job;
    }
    QString programFile() const override { return image; }

    QList<KvTarget> targets;
    QString image;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The engine's per-packet debug lines would time the terminal, not the window.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const size_t runs = argc > 1 ? static_cast<size_t>(std::max(1, std::atoi(argv[1]))) : 5;
    QTemporaryDir dir;
    QFile image(dir.filePath("firmware.bin"));
    if (!image.open(QIODevice::WriteOnly) || image.write(QByteArray(256 * 1024, '\x5A')) != 256 * 1024)
        return 1;
    image.close();
    // 64 printers in one simulator, each on a free loopback port of its own.
    KvBenchSimulatorOptions printers;
    printers.printers = kPrinters;
    printers.quiet = true;
    const KvBenchSimulator sim({"--udp", "127.0.0.1:0"}, printers);
    const QList<KvTarget> targets = targetsOf(sim);
    if (targets.size() != kPrinters) {
        std::printf("FAILED line_window_worst_late_ms %zu the simulator did not start\n", runs);
        return 1;
    }
    BenchSources sources{targets, image.fileName()};
    QPushButton cancel;
    KvLineTab tab(sources, sources, sources, &cancel);
    tab.resize(600, 600);
    tab.show();
    tab.findChild<QPushButton*>("btnLineAddFound")->click();

    std::vector<double> worst, p99, seconds;
    for (size_t i = 0; i < runs; ++i) {
        const Lateness run = updateAll(tab);
        if (!run.finished)
            continue;
        worst.push_back(run.worstMs);
        p99.push_back(run.p99Ms);
        seconds.push_back(run.runSeconds);
    }
    std::printf("# the Line tab, Update all over %d printers (256 KiB, window 16, 16 at once), a 10 ms timer "
                "watching the event loop, %zu runs\n",
                kPrinters, runs);
    kvBenchFigure("line_window_worst_late_ms", worst, runs, "no run ended with every printer updated");
    kvBenchFigure("line_window_p99_late_ms", p99, runs, "no run ended with every printer updated");
    kvBenchFigure("line_window_run_s", seconds, runs, "no run ended with every printer updated");
    return 0;
}
