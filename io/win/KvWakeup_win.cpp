#include "KvWindows_win.h"

#include "KvWakeup_win.h"

KvWakeup_win::KvWakeup_win() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (event == nullptr) {
        const DWORD error = GetLastError();
        eventError = error != 0 ? static_cast<int>(error) : ERROR_NOT_ENOUGH_MEMORY;
    }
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
