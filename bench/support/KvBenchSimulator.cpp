#include "KvBenchSimulator.h"

#include "KvBenchTools.h"
#include "KvSimBanner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Long enough for a busy machine to start 64 printers between two lines.
constexpr int kBannerWaitMs = 10000;
// How long it may take to save its dumps and end before it is killed.
constexpr int kStopWaitMs = 10000;

std::vector<std::string> commandOf(const std::vector<std::string>& args, const KvBenchSimulatorOptions& options)
{
    std::vector<std::string> command = options.launcher;
    command.push_back(kvBenchToolPath("corvane-printer-sim"));
    if (options.printers > 1)
        command.insert(command.end(), {"--count", std::to_string(options.printers)});
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Reads what is there once fd is readable within timeoutMs; 0 at its end,
// negative on a time-out or an error.
ssize_t readWithin(int fd, char* buffer, size_t size, int timeoutMs)
{
    pollfd readable = {fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&readable, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready != 1)
        return -1;
    ssize_t n;
    while ((n = ::read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    return n;
}

}  // namespace

KvBenchSimulator::KvBenchSimulator(const std::vector<std::string>& args, const KvBenchSimulatorOptions& options)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    pid = kvBenchSpawn(commandOf(args, options), ends[1], options.quiet);
    ::close(ends[1]);
    output = ends[0];
    if (pid != 0 && !readBanners(options.printers))
        addresses.clear();
}

KvBenchSimulator::~KvBenchSimulator()
{
    stop();
    if (output >= 0)
        ::close(output);
}

uint16_t KvBenchSimulator::port(size_t printer) const
{
    return printer < addresses.size() ? kvSimBannerPort(addresses[printer]) : 0;
}

// One "listening WHERE" line a printer; any other line means it did not
// come up as asked.
bool KvBenchSimulator::readBanners(int printers)
{
    std::string lines;
    char buffer[4096];
    while (static_cast<int>(addresses.size()) < printers) {
        const size_t end = lines.find('\n');
        if (end != std::string::npos) {
            const std::string address = kvSimBannerAddress(lines.substr(0, end));
            if (address.empty())
                return false;
            addresses.push_back(address);
            lines.erase(0, end + 1);
            continue;
        }
        const ssize_t n = readWithin(output, buffer, sizeof buffer, kBannerWaitMs);
        if (n <= 0)
            return false;
        lines.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// SIGTERM, then the end of its standard output says it has exited (it
// writes nothing there after the banners); killed when that does not come
// in time.
void KvBenchSimulator::stop()
{
    if (pid == 0)
        return;
    ::kill(pid, SIGTERM);
    char rest[256];
    ssize_t n;
    while ((n = readWithin(output, rest, sizeof rest, kStopWaitMs)) > 0) {
    }
    if (n < 0)
        ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = 0;
}
