/*
 * Starts the build's programs as child processes, measures a finished run and writes repeatable
 * input files. A measured run goes from the path lookup through the spawn to wait4(), which reaps
 * the child and yields the exit status and resource usage the result is made from. A process
 * started directly with kvBenchSpawn() is left for its caller to reap.
 */
#include "KvBenchTools.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

std::string kvBenchToolsDir()
{
    // An empty variable counts as unset; otherwise tool paths would start at the root folder.
    const char* dir = std::getenv("CORVANE_TOOLS_DIR");
    return dir && *dir ? dir : CORVANE_BUILD_TOOLS_DIR;
}

std::string kvBenchToolPath(const std::string& name)
{
    return kvBenchToolsDir() + "/" + name;
}

pid_t kvBenchSpawn(std::vector<std::string> command, int output, bool quiet)
{
    // argv points into the words of command, this function's own copy, so they must stay unchanged
    // until the spawn. argv[0] also names the program, so command needs at least one word.
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Qt ignores SIGPIPE in a program that has started a QProcess, and a
    // blocked SIGTERM would leave a simulator running.
    posix_spawnattr_t fresh;
    posix_spawnattr_init(&fresh);
    sigset_t signals;
    // An ignored signal stays ignored across exec, so the defaults have to be asked for
    // explicitly.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&fresh, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&fresh, &signals);
    posix_spawnattr_setflags(&fresh, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, &fresh, argv.data(), environ) != 0)
        pid = 0;
    posix_spawnattr_destroy(&fresh);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

namespace {

// Waits for pid's end, its status and usage as the kernel reports them;
// false when it cannot be waited for.
bool waitForEnd(pid_t pid, int* status, rusage* usage, const std::function<void(pid_t)>& whileRunning,
                std::chrono::milliseconds every)
{
    for (;;) {
        // Without a callback this blocks until the child ends; with one, WNOHANG gives 0 while it
        // still runs. The child is not reaped then, so its pid cannot belong to another process
        // when whileRunning uses it.
        const pid_t ended = ::wait4(pid, status, whileRunning ? WNOHANG : 0, usage);
        if (ended == pid)
            return true;
        if (ended < 0 && errno != EINTR)
            return false;
        if (ended == 0) {
            whileRunning(pid);
            std::this_thread::sleep_for(every);
        }
    }
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

}  // namespace

KvBenchToolRun kvBenchRunTool(const std::string& name, std::vector<std::string> args,
                              const std::function<void(pid_t)>& whileRunning, std::chrono::milliseconds every)
{
    args.insert(args.begin(), kvBenchToolPath(name));
    KvBenchToolRun run;
    // Wall time includes the spawn, and with a callback the end may be noticed about one `every`
    // late.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = kvBenchSpawn(std::move(args), -1, true);
    int status = 0;
    rusage usage{};
    if (pid == 0 || !waitForEnd(pid, &status, &usage, whileRunning, every))
        return run;
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.peakMib = usage.ru_maxrss / 1024.0;  // kB
    return run;
}

bool kvBenchWriteRandomFile(const std::string& path, size_t bytes, unsigned seed)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::mt19937 random(seed);
    std::vector<unsigned char> block(1 << 20);
    bool written = true;
    for (size_t done = 0; done < bytes && written; done += block.size()) {
        for (unsigned char& b : block)
            b = static_cast<unsigned char>(random());
        // For 2.5 MiB the counts are 1 MiB, 1 MiB and 0.5 MiB.
        const size_t count = std::min(block.size(), bytes - done);
        written = std::fwrite(block.data(), 1, count, file) == count;
    }
    // fclose() comes first so that the file is closed after a failed write too, and a failed final
    // flush also counts.
    return std::fclose(file) == 0 && written;
}
