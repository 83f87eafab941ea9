// POSIX side of the command line's interrupt handling: a self-pipe written by
// the signal handler and watched by the event loop.

#include "KvCliInterrupt.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t interruptPipeWrite = -1;

void onInterruptSignal(int)
{
    // Only a write(): safe in a signal handler. SA_RESETHAND has already put
    // the default action back for a second signal.
    const char byte = 1;
    ssize_t ignored = ::write(interruptPipeWrite, &byte, 1);
    (void)ignored;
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
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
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
