#include "KvSimStop_posix.h"

#include "KvSimTransport.h"

#include <csignal>

namespace {

KvWakeup_posix* stopWakeup = nullptr;
volatile std::sig_atomic_t restartPending = 0;

void onStopSignal(int)
{
    // Only a write() to the pipe: safe inside a signal handler.
    if (stopWakeup)
        stopWakeup->wake();
}

void onRestartSignal(int)
{
    restartPending = 1;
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
    struct sigaction restart = action;
    restart.sa_handler = onRestartSignal;
    sigaction(SIGUSR1, &restart, nullptr);
}

bool kvSimTakeRestartRequest()
{
    if (!restartPending)
        return false;
    restartPending = 0;
    kvSimStopWakeup().drain();
    return true;
}
