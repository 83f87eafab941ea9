// What a long targets file costs before anything is sent: reading 100,000
// "net ADDRESS:PORT" lines into targets and checking them for a printer
// named twice (the last line repeats the first), timed on the wall clock.
// A run that does not find the repeated printer has failed.
//
// Usage: bench_line_targets [runs, default 9]. Prints FIGURE lines.

#include "KvBenchFigures.h"
#include "KvTarget.h"

#include <QElapsedTimer>

#include <cstdlib>

namespace {

constexpr int kLines = 100000;

QByteArray targetsText()
{
    QByteArray text;
    for (int i = 0; i < kLines; ++i)
        text += "net 10." + QByteArray::number(i / 65536) + '.' + QByteArray::number(i / 256 % 256) + '.'
                + QByteArray::number(i % 256) + ":5100\n";
    return text + "net 10.0.0.0:5100\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t runs = argc > 1 ? static_cast<size_t>(std::max(1, std::atoi(argv[1]))) : 9;
    const QByteArray text = targetsText();
    std::vector<double> ms;
    for (size_t r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        clock.start();
        QList<KvTarget> targets;
        QString error;
        const bool found = kvParseTargetsText(text, QStringLiteral("bench.txt"), &targets, &error)
                           && kvFindRepeatedTarget(targets, &error);
        const double elapsed = clock.nsecsElapsed() / 1e6;
        if (found && targets.size() == kLines + 1)
            ms.push_back(elapsed);
    }
    std::printf("# %d targets lines read and checked for a repeated printer, %zu runs\n", kLines + 1, runs);
    kvBenchFigure("line_targets_100k_ms", ms, runs, "the repeated printer was not found");
    return 0;
}
