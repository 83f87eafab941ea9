// What a firmware package's checks cost: corvane-cli apply over 16
// simulated network printers against update of the same image over the
// same printers (both in line mode, which identifies before an update too),
// the printers' restart wait taken out of the apply; and apply --check over
// 64 printers.
//
//   apply:  1 MiB at window 1, replies late by the given delay; --force, so
//           that every run writes (the printers run the package's version
//           after the first). The wait for the restart is what the
//           operation log's restart_wait_ms says, the longest of the run's
//           printers (they wait side by side).
//   check:  64 printers of one simulator, the default --jobs.
//
// Runs alternate (update, then apply). Usage: bench_apply [runs, default 5]
// [reply delay in ms, default 0.5]. Tools from CORVANE_TOOLS_DIR; prints
// FIGURE lines (KvBenchFigures.h) for scripts/bench.sh.

#include "KvBenchFigures.h"
#include "KvBenchSimulator.h"
#include "KvBenchTools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const kOldIdentification = "LP-420 V2.1.7";
const char* const kNewIdentification = "LP-420 V2.2.0";

std::vector<std::string> targetsOf(const KvBenchSimulator& printers, size_t count)
{
    std::vector<std::string> args;
    for (const std::string& where : printers.where()) {
        if (args.size() == 2 * count)
            break;
        args.push_back("--net");
        args.push_back(where);
    }
    return args;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The image: random bytes, then the line that tells the simulator what it
// identifies as once it runs them.
bool writeImage(const std::string& path)
{
    if (!kvBenchWriteRandomFile(path, 1 << 20, 36))
        return false;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << "\nCORVANE-SIM-ID: " << kNewIdentification << "\n";
    return static_cast<bool>(out);
}

// The longest restart_wait_ms in the log's records, in seconds; -1 when
// fewer than `records` records name one.
double longestRestartWait(const std::string& logPath, size_t records)
{
    std::ifstream in(logPath);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "\"restart_wait_ms\":";
    size_t found = 0;
    double longest = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        ++found;
        longest = std::max(longest, std::atof(text.c_str() + at + key.size()) / 1000.0);
    }
    return found >= records ? longest : -1;
}

void reportApply(size_t runs, const std::string& delay, const std::string& dir)
{
    const std::string image = dir + "/lp420.bin";
    const std::string manifest = dir + "/lp420.json";
    const std::string log = dir + "/apply.log";
    if (!writeImage(image)
        || !kvBenchRunTool("corvane-cli", {"package", "make", "--version", "V2.2.0", "--model", "LP-420", "--image",
                                           image, "-o", manifest})
                .succeeded) {
        std::printf("FAILED apply16_ratio %zu the package could not be made\n", runs);
        return;
    }
    KvBenchSimulatorOptions sixteen;
    sixteen.printers = 16;
    const KvBenchSimulator printers({"--udp", "127.0.0.1:0", "--delay", delay, "--id", kOldIdentification}, sixteen);
    if (!printers.isReady()) {
        std::printf("FAILED apply16_ratio %zu the simulators did not start\n", runs);
        return;
    }
    const std::vector<std::string> targets = joined(targetsOf(printers, 16), {"--window", "1"});
    std::vector<double> update, apply, wait, ratio;
    for (size_t i = 0; i < runs; ++i) {
        unlink(log.c_str());
        const KvBenchToolRun updated = kvBenchRunTool("corvane-cli", joined(targets, {"update", image}));
        const KvBenchToolRun applied =
            kvBenchRunTool("corvane-cli", joined(targets, {"--force", "--log", log, "apply", manifest}));
        const double restartWait = longestRestartWait(log, 16);
        if (!updated.succeeded || !applied.succeeded || restartWait < 0)
            continue;
        update.push_back(updated.wallSeconds);
        apply.push_back(applied.wallSeconds);
        wait.push_back(restartWait);
        ratio.push_back((applied.wallSeconds - restartWait) / updated.wallSeconds);
    }
    kvBenchFigure("update16_s", update, runs);
    kvBenchFigure("apply16_s", apply, runs);
    kvBenchFigure("apply16_restart_wait_s", wait, runs);
    kvBenchFigure("apply16_ratio", ratio, runs);
}

void reportCheck(size_t runs, const std::string& dir)
{
    const std::string manifest = dir + "/lp420.json";
    KvBenchSimulatorOptions sixtyFour;
    sixtyFour.printers = 64;
    const KvBenchSimulator printers({"--udp", "127.0.0.1:0", "--id", kOldIdentification}, sixtyFour);
    if (!printers.isReady()) {
        std::printf("FAILED check64_s %zu the simulators did not start\n", runs);
        return;
    }
    std::vector<double> seconds;
    for (size_t i = 0; i < runs; ++i) {
        const KvBenchToolRun checked =
            kvBenchRunTool("corvane-cli", joined(targetsOf(printers, 64), {"--check", "apply", manifest}));
        if (checked.succeeded)
            seconds.push_back(checked.wallSeconds);
    }
    kvBenchFigure("check64_s", seconds, runs);
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t runs = argc > 1 ? static_cast<size_t>(std::max(1, std::atoi(argv[1]))) : 5;
    const std::string delay = argc > 2 ? argv[2] : "0.5";
    char dir[] = "/tmp/corvane-bench-apply-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::printf("# corvane-cli apply, %zu paired runs: 1 MiB at window 1 to 16 printers over loopback UDP with "
                "replies %s ms late, against update; apply --check over 64 printers\n",
                runs, delay.c_str());
    reportApply(runs, delay, dir);
    reportCheck(runs, dir);
    for (const char* name : {"/lp420.bin", "/lp420.json", "/apply.log"})
        unlink((std::string(dir) + name).c_str());
    rmdir(dir);
    return 0;
}
