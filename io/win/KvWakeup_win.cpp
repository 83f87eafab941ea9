/*
 * Keeps one manual-reset event as a wake-up for blocked threads. wake() sets it and it stays set,
 * so a wake that comes before the wait is not lost; drain() has to reset it before the next wait
 * can block. waitUntil() waits on it beside the caller's own handle, and both it and
 * kvWaitLimitUntil() turn a steady-clock deadline into milliseconds.
 */
#include "KvWindows_win.h"

#include "KvWakeup_win.h"

#include "KvWakeup.h"

#include <algorithm>
#include <chrono>
#include <memory>

KvWakeup_win::KvWakeup_win() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    if (event == nullptr) {
        const DWORD error = GetLastError();
        // A null event always comes with a nonzero creationError(), even when GetLastError gives
        // 0.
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

// The neutral wake-up, on the event.
struct KvWakeup::Platform {
    KvWakeup_win wakeup;
};

KvWakeup::KvWakeup() : platform(std::make_unique<Platform>()) {}

KvWakeup::~KvWakeup() = default;

bool KvWakeup::isValid() const
{
    return platform->wakeup.isValid();
}

void KvWakeup::wake()
{
    platform->wakeup.wake();
}

void KvWakeup::drain()
{
    platform->wakeup.drain();
}

KvWakeup::WaitResult KvWakeup::waitUntil(const Waitable& what, Clock::time_point deadline) const
{
    // The wake-up first: when both are set, WaitForMultipleObjects names the
    // lower index.
    const HANDLE handles[2] = {static_cast<HANDLE>(platform->wakeup.handle()), reinterpret_cast<HANDLE>(what.handle)};
    DWORD waitMs = INFINITE;
    if (deadline != Clock::time_point::max()) {
        // Rounded up: a wait rounded down would end before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // With 2.1 ms left it waits 3 ms, and a passed deadline gives 0, which only polls. The
        // ceiling is INFINITE - 1, as INFINITE itself would never time out.
        waitMs = static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
    }
    switch (WaitForMultipleObjects(2, handles, FALSE, waitMs)) {
    case WAIT_OBJECT_0:
        return Woken;
    case WAIT_OBJECT_0 + 1:
        return Ready;
    case WAIT_TIMEOUT:
        return TimedOut;
    // WAIT_FAILED ends here, for one when the event could not be made and its handle is null.
    default:
        return Failed;
    }
}

unsigned long kvWaitLimitUntil(std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    if (deadline == Clock::time_point::max())
        return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<unsigned long>(left);
}
