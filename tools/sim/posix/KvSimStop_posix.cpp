#include "KvSimStop_posix.h"

#include "KvSimTransport.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>

namespace {

// One wake-up per printer: a stop wakes every one and is never drained, so
// each printer's loop ends; a restart is drained by each printer as it
// takes it, so no printer takes it twice and none misses it.
std::atomic<KvWakeup*> wakeups[kSimMaxPrinters];
volatile std::sig_atomic_t restartPending[kSimMaxPrinters];
thread_local int servedPrinter = 0;

static_assert(std::atomic<KvWakeup*>::is_always_lock_free, "read inside a signal handler");

// Only write() to the pipes: safe inside a signal handler.
void wakeEveryPrinter()
{
    for (std::atomic<KvWakeup*>& wakeup : wakeups)
        if (KvWakeup* w = wakeup.load())
            w->wake();
}

void onStopSignal(int)
{
    wakeEveryPrinter();
}

void onRestartSignal(int)
{
    for (volatile std::sig_atomic_t& pending : restartPending)
        pending = 1;
    wakeEveryPrinter();
}

KvWakeup& wakeupOf(int printer)
{
    static std::mutex creating;
    static std::unique_ptr<KvWakeup> owned[kSimMaxPrinters];
    if (KvWakeup* existing = wakeups[printer].load())
        return *existing;
    std::lock_guard<std::mutex> lock(creating);
    if (!owned[printer]) {
        owned[printer] = std::make_unique<KvWakeup>();
        wakeups[printer].store(owned[printer].get());
    }
    return *owned[printer];
}

}  // namespace

KvWakeup& kvSimStopWakeup()
{
    return wakeupOf(servedPrinter);
}

void kvSimInstallStopHandlers(int printers)
{
    // Every wake-up exists before a signal can come to wake it.
    for (int printer = 0; printer < printers && printer < kSimMaxPrinters; ++printer)
        wakeupOf(printer);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction restart = action;
    restart.sa_handler = onRestartSignal;
    sigaction(SIGUSR1, &restart, nullptr);
}

void kvSimServePrinterOnThisThread(int printer)
{
    if (printer >= 0 && printer < kSimMaxPrinters)
        servedPrinter = printer;
}

bool kvSimTakeRestartRequest()
{
    if (!restartPending[servedPrinter])
        return false;
    restartPending[servedPrinter] = 0;
    kvSimStopWakeup().drain();
    return true;
}
