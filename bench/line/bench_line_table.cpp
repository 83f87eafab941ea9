// What the terminal's live table of a line run costs: one redraw of 64
// rows, timed in processor time, and the share of a core that the table's
// at most ten redraws a second take. The rows go to /dev/null, so the
// figure is the program's own work, not the terminal's.
//
// Usage: bench_line_table [runs, default 5]. Prints FIGURE lines.

#include "KvBenchFigures.h"
#include "KvCliLineReport.h"

#include <QCoreApplication>

#include <ctime>

namespace {

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const size_t runs = argc > 1 ? static_cast<size_t>(std::max(1, std::atoi(argv[1]))) : 5;
    QList<KvTarget> targets;
    for (int i = 0; i < 64; ++i) {
        KvTarget target;
        target.name = QStringLiteral("192.0.2.%1").arg(i + 1);
        targets << target;
    }
    KvLineRun run(targets, KvLineJob());
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr)
        return 1;
    KvCliLineTableReport table(sink);
    constexpr int kDraws = 2000;
    std::vector<double> drawUs, corePercent;
    for (size_t r = 0; r < runs; ++r) {
        const double start = processSeconds();
        for (int i = 0; i < kDraws; ++i)
            table.targetEnded(run, i % 64);  // always redraws every row
        const double us = (processSeconds() - start) * 1e6 / kDraws;
        drawUs.push_back(us);
        corePercent.push_back(us * 1e-6 * (1000.0 / KvCliLineTableReport::kRedrawMs) * 100);
    }
    std::printf("# the line table of 64 rows, %d redraws per run, %zu runs\n", kDraws, runs);
    kvBenchFigure("line_table_draw_us", drawUs, runs);
    kvBenchFigure("line_table_core_percent", corePercent, runs);
    std::fclose(sink);
    return 0;
}
