// POSIX side of the command line's interrupt handling: a self-pipe written by
// the signal handler from the program's start on, and watched by the event
// loop while an operation runs.

#include "KvCliInterrupt.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The self-pipe, made once for the life of the program.
int interruptPipe[2] = {-1, -1};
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
        const int savedErrno = errno;
        const char byte = 1;
        ssize_t ignored = ::write(interruptPipe[1], &byte, 1);
        (void)ignored;
        errno = savedErrno;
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

void kvCliCatchInterrupts()
{
    if (interruptPipe[0] >= 0 || ::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

struct KvCliInterrupt::Impl {
    std::unique_ptr<QSocketNotifier> notifier;
};

KvCliInterrupt::KvCliInterrupt(std::function<void()> onInterrupt) : impl(new Impl)
{
    kvCliCatchInterrupts();
    if (interruptPipe[0] < 0)
        return;
    // A request caught before this point waits in the pipe: the notifier
    // hands it over as soon as the event loop runs.
    impl->notifier = std::make_unique<QSocketNotifier>(interruptPipe[0], QSocketNotifier::Read);
    const int readEnd = interruptPipe[0];
    QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, [readEnd, onInterrupt] {
        char sink[16];
        while (::read(readEnd, sink, sizeof sink) > 0) {
        }
        onInterrupt();
    });
}

// The signals stay caught: one that comes while the result is being written
// must not end the program before it has said how the run ended.
KvCliInterrupt::~KvCliInterrupt() = default;

bool kvCliIsTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

QByteArray kvCliEncode(const QString& text)
{
    return text.toLocal8Bit();
}

void kvCliUseUtf8Console() {}

void kvCliSurviveClosedOutput()
{
    ::signal(SIGPIPE, SIG_IGN);
}

bool kvCliMakeBinary(std::FILE*)
{
    return true;  // POSIX streams never translate line ends
}
