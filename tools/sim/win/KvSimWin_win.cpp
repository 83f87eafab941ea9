#include "KvSimWin_win.h"

#include "KvSimTransport.h"

namespace {

BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        kvSimStopWakeup().wake();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns; holding the
        // handler gives the main thread its few seconds to save the dumps
        // and exit by itself.
        kvSimStopWakeup().wake();
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

KvWakeup& kvSimStopWakeup()
{
    static KvWakeup wakeup;
    return wakeup;
}

// One manual-reset event serves every printer of the process: once set, it
// ends every printer's waits, and nothing ever resets it.
void kvSimInstallStopHandlers(int)
{
    kvSimStopWakeup();
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void kvSimServePrinterOnThisThread(int) {}

// Windows has no SIGUSR1: nothing asks for a restart.
bool kvSimTakeRestartRequest()
{
    return false;
}

KvSimSocketWait kvSimWaitForSocket(WSAEVENT socketEvent, const KvWakeup& stop, KvWakeup::Clock::time_point deadline)
{
    switch (stop.waitUntil({reinterpret_cast<intptr_t>(socketEvent), 0}, deadline)) {
    case KvWakeup::Woken:
        return KvSimSocketWait::Stopped;
    case KvWakeup::Ready:
        // The next receive that finds the socket empty arms FD_READ again,
        // so a datagram arriving after this reset still sets the event.
        WSAResetEvent(socketEvent);
        return KvSimSocketWait::Readable;
    case KvWakeup::TimedOut:
        return KvSimSocketWait::TimedOut;
    case KvWakeup::Failed:
        break;
    }
    return KvSimSocketWait::Failed;
}
