// POSIX side of the command line's interrupt handling: a self-pipe written by
// the signal handler and watched by the event loop.

#include "KvCliInterrupt.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t interruptPipeWrite = -1;
// When the first request came (monotonic ms), -1 before it. Lock-free, so
// the handler may use it.
std::atomic<int64_t> firstRequestMs{-1};
static_assert(std::atomic<int64_t>::is_always_lock_free, "the signal handler needs a lock-free clock value");

int64_t monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // safe in a signal handler
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void onInterruptSignal(int signalNumber)
{
    // Only calls that are safe in a signal handler.
    const int64_t now = monotonicMs();
    int64_t first = -1;
    if (firstRequestMs.compare_exchange_strong(first, now)) {
        const char byte = 1;
        ssize_t ignored = ::write(interruptPipeWrite, &byte, 1);
        (void)ignored;
        return;
    }
    if (!kvCliIsDeliberateRepeat(first, now))
        return;  // the same request, delivered twice
    // A second request: the signal's own action, which ends the program.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    ::raise(signalNumber);
}

}  // namespace

struct KvCliInterrupt::Impl {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};

KvCliInterrupt::KvCliInterrupt(std::function<void()> onInterrupt) : impl(new Impl)
{
    if (::pipe2(impl->fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    interruptPipeWrite = impl->fds[1];
    impl->notifier = std::make_unique<QSocketNotifier>(impl->fds[0], QSocketNotifier::Read);
    const int readEnd = impl->fds[0];
    QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, [readEnd, onInterrupt] {
        char sink[16];
        while (::read(readEnd, sink, sizeof sink) > 0) {
        }
        onInterrupt();
    });
    firstRequestMs.store(-1);
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

KvCliInterrupt::~KvCliInterrupt()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    impl->notifier.reset();
    interruptPipeWrite = -1;
    for (int fd : impl->fds)
        if (fd >= 0)
            ::close(fd);
}

bool kvCliIsTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}
