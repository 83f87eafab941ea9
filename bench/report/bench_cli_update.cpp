// corvane-cli updating 16 MiB of firmware into corvane-printer-sim over
// loopback UDP: the command line's peak resident memory (its VmHWM, as the
// kernel reports it for a finished child) and the processor time it spends
// per MiB sent, beside the same command line running a communication test
// (its fixed cost, without any file). The difference in peak memory over
// the file's size says how many copies of the file the program holds.
//
// Usage: bench_cli_update [MiB, default 16] [window count, default 16]
// The tools are taken from CORVANE_TOOLS_DIR. Prints "FIGURE name value
// unit" lines for scripts/bench.sh.

#include <cerrno>
#include <chrono>
#include <csignal>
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

std::string toolPath(const char* name)
{
    const char* dir = std::getenv("CORVANE_TOOLS_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// The printer on a free port; its banner names the port.
class Printer {
public:
    Printer()
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args{toolPath("corvane-printer-sim"), "--udp", "127.0.0.1:0"};
        std::vector<char*> argv = argvOf(args);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string banner;
        char c;
        while (pid != 0 && banner.find('\n') == std::string::npos && read(out[0], &c, 1) == 1)
            banner += c;
        close(out[0]);
        const size_t colon = banner.rfind(':');
        if (banner.rfind("listening ", 0) == 0 && colon != std::string::npos)
            port = std::atoi(banner.c_str() + colon + 1);
    }
    ~Printer()
    {
        if (pid == 0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    int port = 0;

private:
    pid_t pid = 0;
};

// Runs corvane-cli to its end; its messages go nowhere.
ChildCost runCli(std::vector<std::string> args)
{
    args.insert(args.begin(), toolPath("corvane-cli"));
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

}  // namespace

int main(int argc, char** argv)
{
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const std::string window = argc > 2 ? argv[2] : "16";
    char dir[] = "/tmp/corvane-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string image = std::string(dir) + "/firmware.bin";
    if (!writeImage(image, size_t(mib) << 20)) {
        std::fprintf(stderr, "cannot write %s\n", image.c_str());
        return 1;
    }
    Printer printer;
    if (printer.port == 0) {
        std::fprintf(stderr, "the simulator did not start (tools in %s)\n", toolPath("").c_str());
        return 1;
    }
    const std::string net = "127.0.0.1:" + std::to_string(printer.port);
    const ChildCost idle = runCli({"--net", net, "test"});
    const ChildCost update = runCli({"--net", net, "--window", window, "update", image});
    unlink(image.c_str());
    rmdir(dir);

    const double copies = (update.peakMib - idle.peakMib) / mib;
    std::printf("corvane-cli update of %d MiB, window %s, over loopback UDP:\n", mib, window.c_str());
    std::printf("  update: %s in %.2f s, %.3f s CPU, peak resident %.1f MiB\n", update.succeeded ? "done" : "FAILED",
                update.wallSeconds, update.cpuSeconds, update.peakMib);
    std::printf("  test (no file): peak resident %.1f MiB; the update holds %.2f x the file above that\n",
                idle.peakMib, copies);
    std::printf("  CPU per MiB sent: %.1f ms\n", 1000 * update.cpuSeconds / mib);
    std::printf("FIGURE cli_update_ok %d\n", update.succeeded ? 1 : 0);
    std::printf("FIGURE cli_update_hwm_mib %.1f MiB\n", update.peakMib);
    std::printf("FIGURE cli_test_hwm_mib %.1f MiB\n", idle.peakMib);
    std::printf("FIGURE cli_file_copies %.2f x\n", copies);
    std::printf("FIGURE cli_cpu_ms_per_mib %.1f ms\n", 1000 * update.cpuSeconds / mib);
    std::printf("FIGURE cli_update_mib_per_s %.2f MiB/s\n", mib / update.wallSeconds);
    return update.succeeded && idle.succeeded ? 0 : 1;
}
