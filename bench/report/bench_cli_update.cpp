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

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct ChildCost {
    bool succeeded = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMib = 0;
};

std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs corvane-cli to its end; its messages go nowhere.
ChildCost runCli(std::vector<std::string> args)
{
    args.insert(args.begin(), kvBenchToolPath("corvane-cli"));
    std::vector<char*> argv = argvOf(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    ChildCost cost;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return cost;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    cost.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
    cost.peakMib = usage.ru_maxrss / 1024.0;  // kB
    return cost;
}

bool writeImage(const std::string& path, size_t bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::mt19937 random(16);
    std::vector<unsigned char> block(1 << 20);
    bool ok = true;
    for (size_t done = 0; done < bytes && ok; done += block.size()) {
        for (unsigned char& b : block)
            b = static_cast<unsigned char>(random());
        ok = std::fwrite(block.data(), 1, std::min(block.size(), bytes - done), file) == std::min(block.size(), bytes - done);
    }
    return std::fclose(file) == 0 && ok;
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
    if (!writeImage(image, size_t(mib) << 20)) {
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
