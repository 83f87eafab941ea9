#include "KvSimStop_posix.h"

#include "KvSimTransport.h"

#include <csignal>

namespace {

KvWakeup_posix* stopWakeup = nullptr;

void onStopSignal(int)
{
    // Only a write() to the pipe: safe inside a signal handler.
    if (stopWakeup)
        stopWakeup->wake();
}

}  // namespace

KvWakeup_posix& kvSimStopWakeup()
{
    static KvWakeup_posix wakeup;
    return wakeup;
}

void kvSimInstallStopHandlers()
{
    stopWakeup = &kvSimStopWakeup();
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
