#include "KvSimWin_win.h"

#include "KvSimTransport.h"
#include "win/KvWinsockUse_win.h"

#include <algorithm>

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

KvWakeup_win& kvSimStopWakeup()
{
    static KvWakeup_win wakeup;
    return wakeup;
}

bool kvSimStartWinsock()
{
    static KvWinsockUse winsock;
    return winsock.isStarted();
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

int kvSimMsUntil(std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    if (deadline == Clock::time_point::max())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

KvSimSocketWait kvSimWaitForSocket(HANDLE socketEvent, HANDLE stopEvent, int timeoutMs)
{
    const HANDLE handles[2] = {stopEvent, socketEvent};
    const DWORD waitMs = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    switch (WaitForMultipleObjects(2, handles, FALSE, waitMs)) {
    case WAIT_OBJECT_0:
        return KvSimSocketWait::Stopped;
    case WAIT_OBJECT_0 + 1:
        // The next receive that finds the socket empty arms FD_READ again,
        // so a datagram arriving after this reset still sets the event.
        WSAResetEvent(socketEvent);
        return KvSimSocketWait::Readable;
    case WAIT_TIMEOUT:
        return KvSimSocketWait::TimedOut;
    default:
        return KvSimSocketWait::Failed;
    }
}
