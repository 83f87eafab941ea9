#pragma once
// The programs of this build (corvane-cli, corvane-printer-sim) as a
// benchmark's child processes, and the image files they are given.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// CORVANE_TOOLS_DIR when that is set (scripts/bench.sh sets it), else this
// build tree's tools folder.
std::string kvBenchToolsDir();
// NAME in that folder.
std::string kvBenchToolPath(const std::string& name);

// Starts command (a path, or a name looked up in PATH, then its arguments)
// with a fresh process's signals, its standard output on `output` or
// nowhere when that is -1, its standard error nowhere when quiet; its
// process id, 0 when it could not start.
pid_t kvBenchSpawn(std::vector<std::string> command, int output, bool quiet);

// What the kernel reports about a finished run of a tool.
struct KvBenchToolRun {
    bool succeeded = false;  // it exited with status 0
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user and system time
    double peakMib = 0;  // peak resident memory (ru_maxrss, its VmHWM)
};

// Runs the tool NAME of this build with args to its end, its output
// nowhere. whileRunning, when given, is called with its process id every
// `every` until it has ended (to sample what /proc says of it).
KvBenchToolRun kvBenchRunTool(const std::string& name, std::vector<std::string> args,
                              const std::function<void(pid_t)>& whileRunning = {},
                              std::chrono::milliseconds every = std::chrono::milliseconds(5));

// `bytes` pseudo-random bytes from a generator seeded with seed, so that
// every run sends the same image.
bool kvBenchWriteRandomFile(const std::string& path, size_t bytes, unsigned seed);
