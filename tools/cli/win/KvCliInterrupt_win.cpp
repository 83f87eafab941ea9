// Windows side of the command line's interrupt handling: the console control
// handler, installed at the program's start and called by the system on a
// thread of its own, posts the interrupt to the event loop's thread.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "KvCliInterrupt.h"

#include <cstdlib>
#include <fcntl.h>
#include <io.h>

#include <mutex>

namespace {

// The live handler's target; the mutex keeps the destructor from freeing it
// while the system's thread posts to it.
std::mutex interruptTargetMutex;
QObject* interruptTarget = nullptr;
std::function<void()>* interruptAction = nullptr;
// When the first request came (GetTickCount64), 0 before it.
ULONGLONG firstRequestMs = 0;
// A request that came while no target was there, handed over when one is.
bool requestPending = false;

void postInterruptLocked()
{
    const std::function<void()> action = *interruptAction;
    QMetaObject::invokeMethod(interruptTarget, action, Qt::QueuedConnection);
}

BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(interruptTargetMutex);
        const ULONGLONG now = GetTickCount64();
        if (firstRequestMs != 0) {
            // A deliberate second request goes to the default handler,
            // which ends the program at once, for a printer link that
            // hangs; the same request delivered twice is taken once.
            const bool deliberate = kvCliIsDeliberateRepeat(static_cast<int64_t>(firstRequestMs), static_cast<int64_t>(now));
            return deliberate ? FALSE : TRUE;
        }
        firstRequestMs = now;
        if (interruptTarget != nullptr)
            postInterruptLocked();
        else
            requestPending = true;
    }
    // The system ends the process as soon as a close event's handler
    // returns; holding it gives the cancel its few seconds to reach the
    // printer and the program to exit by itself, as after SIGTERM.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void kvCliCatchInterrupts()
{
    static const bool installed = SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
    (void)installed;
}

struct KvCliInterrupt::Impl {
    QObject target;
    std::function<void()> onInterrupt;
};

KvCliInterrupt::KvCliInterrupt(std::function<void()> onInterrupt) : impl(new Impl)
{
    kvCliCatchInterrupts();
    impl->onInterrupt = std::move(onInterrupt);
    std::lock_guard<std::mutex> lock(interruptTargetMutex);
    interruptTarget = &impl->target;
    interruptAction = &impl->onInterrupt;
    // A request caught before this point is handed over now.
    if (requestPending) {
        requestPending = false;
        postInterruptLocked();
    }
}

// The handler stays installed: a request that comes while the result is
// being written must not end the program before it has said how the run
// ended.
KvCliInterrupt::~KvCliInterrupt()
{
    std::lock_guard<std::mutex> lock(interruptTargetMutex);
    interruptTarget = nullptr;
    interruptAction = nullptr;
}

bool kvCliIsTerminal(std::FILE* stream)
{
    // A console, not merely a character device (NUL is one too).
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void kvCliSurviveClosedOutput() {}

bool kvCliMakeBinary(std::FILE* stream)
{
    std::fflush(stream);
    return _setmode(_fileno(stream), _O_BINARY) != -1;
}

QByteArray kvCliEncode(const QString& text)
{
    return text.toUtf8();
}

namespace {

UINT consoleCodePageBefore = 0;

void restoreConsoleCodePage()
{
    SetConsoleOutputCP(consoleCodePageBefore);
}

}  // namespace

void kvCliUseUtf8Console()
{
    // The code page belongs to the console, which outlives the program: the
    // one it had comes back at exit.
    consoleCodePageBefore = GetConsoleOutputCP();
    if (consoleCodePageBefore == 0 || consoleCodePageBefore == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
        return;
    std::atexit(restoreConsoleCodePage);
}
