#include "KvWindows_win.h"

#include "KvWakeup_win.h"

KvWakeup_win::KvWakeup_win() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (event == nullptr)
        eventError = static_cast<int>(GetLastError());
}

KvWakeup_win::~KvWakeup_win()
{
    if (event != nullptr)
        CloseHandle(event);
}

void KvWakeup_win::wake()
{
    if (event != nullptr)
        SetEvent(event);
}

void KvWakeup_win::drain()
{
    if (event != nullptr)
        ResetEvent(event);
}
