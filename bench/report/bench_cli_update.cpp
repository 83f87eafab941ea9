// corvane-cli updating 16 MiB of firmware into corvane-printer-sim over
// loopback UDP: the command line's peak resident memory (its VmHWM, as the
// kernel reports it for a finished child) and the processor time it spends
// per MiB sent, beside the same command line running a communication test
// (its fixed cost, without any file). The difference in peak memory over
// the file's size says how many copies of the file the program holds.
//
// The same for a long read whose hex dump goes to standard output: its peak
// memory beside the read's size.
//
// Usage: bench_cli_update [MiB, default 16] [window count, default 16]
//                         [read MiB, default 64] [runs, default 5]
// The tools are taken from CORVANE_TOOLS_DIR. Prints FIGURE lines
// (KvBenchFigures.h) for scripts/bench.sh.

#include "KvBenchFigures.h"
#include "KvBenchSimulator.h"
#include "KvBenchTools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ChildCost = KvBenchToolRun;

// Runs corvane-cli to its end; its messages go nowhere.
ChildCost runCli(std::vector<std::string> args)
{
    return kvBenchRunTool("corvane-cli", std::move(args));
}

// Each run's value of one measure, for the runs that succeeded.
template <typename Measure>
std::vector<double> valuesOf(const std::vector<ChildCost>& runs, Measure measure)
{
    std::vector<double> values;
    for (const ChildCost& run : runs)
        if (run.succeeded)
            values.push_back(measure(run));
    return values;
}

}  // namespace

int main(int argc, char** argv)
{
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const std::string window = argc > 2 ? argv[2] : "16";
    const int readMib = argc > 3 ? std::max(1, std::atoi(argv[3])) : 64;
    const size_t runs = argc > 4 ? static_cast<size_t>(std::max(1, std::atoi(argv[4]))) : 5;
    char dir[] = "/tmp/corvane-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string image = std::string(dir) + "/firmware.bin";
    if (!kvBenchWriteRandomFile(image, size_t(mib) << 20, 16)) {
        std::fprintf(stderr, "cannot write %s\n", image.c_str());
        return 1;
    }
    const KvBenchSimulator printer({"--udp", "127.0.0.1:0"});
    if (printer.port() == 0) {
        std::fprintf(stderr, "the simulator did not start (tools in %s)\n", kvBenchToolPath("").c_str());
        return 1;
    }
    const std::string net = "127.0.0.1:" + std::to_string(printer.port());
    // Runs of the three commands alternate, so a drift of the machine's
    // state touches each alike.
    std::vector<ChildCost> idle, update, read;
    for (size_t run = 0; run < runs; ++run) {
        idle.push_back(runCli({"--net", net, "test"}));
        update.push_back(runCli({"--net", net, "--window", window, "update", image}));
        // The dump goes to standard output (here /dev/null), written as it
        // would be to a terminal or a pipe.
        read.push_back(runCli({"--net", net, "--window", "16", "read", "0", std::to_string(size_t(readMib) << 20)}));
    }
    unlink(image.c_str());
    rmdir(dir);

    std::printf("# corvane-cli over loopback UDP, %zu runs each: update of %d MiB at window %s, read of %d MiB "
                "at window 16 with its dump on standard output, test (no file)\n",
                runs, mib, window.c_str(), readMib);
    const double idlePeak = kvBenchSpread(valuesOf(idle, [](const ChildCost& c) { return c.peakMib; })).median;
    kvBenchFigure("cli_test_hwm_mib", valuesOf(idle, [](const ChildCost& c) { return c.peakMib; }), runs);
    kvBenchFigure("cli_update_hwm_mib", valuesOf(update, [](const ChildCost& c) { return c.peakMib; }), runs);
    kvBenchFigure("cli_file_copies", valuesOf(update, [&](const ChildCost& c) { return (c.peakMib - idlePeak) / mib; }),
                  runs);
    kvBenchFigure("cli_cpu_ms_per_mib", valuesOf(update, [&](const ChildCost& c) { return 1000 * c.cpuSeconds / mib; }),
                  runs);
    kvBenchFigure("cli_update_mib_per_s", valuesOf(update, [&](const ChildCost& c) { return mib / c.wallSeconds; }),
                  runs);
    kvBenchFigure("cli_read_hwm_mib", valuesOf(read, [](const ChildCost& c) { return c.peakMib; }), runs);
    kvBenchFigure("cli_read_hwm_per_read", valuesOf(read, [&](const ChildCost& c) { return c.peakMib / readMib; }),
                  runs);
    kvBenchFigure("cli_read_mib_per_s", valuesOf(read, [&](const ChildCost& c) { return readMib / c.wallSeconds; }),
                  runs);
    return 0;
}
