#pragma once
#include <chrono>

// A manual-reset event that wakes a thread blocked in WaitForMultipleObjects:
// the channels wait on their request's event and on these, so a stop or a
// close from another thread ends the wait at once instead of after a time-out.

class KvWakeup_win {
public:
    KvWakeup_win();
    ~KvWakeup_win();
    KvWakeup_win(const KvWakeup_win&) = delete;
    KvWakeup_win& operator=(const KvWakeup_win&) = delete;

    bool isValid() const { return event != nullptr; }
    // Why the event could not be made (GetLastError), 0 when it was.
    int creationError() const { return eventError; }
    // Makes every current and future wait see it until drain().
    void wake();
    void drain();
    // The event handle, for WaitForMultipleObjects.
    void* handle() const { return event; }

private:
    void* event = nullptr;
    int eventError = 0;
};

// The milliseconds until deadline, rounded up, as a wait's limit; INFINITE
// for std::chrono::steady_clock::time_point::max(), 0 once it has passed.
unsigned long kvWaitLimitUntil(std::chrono::steady_clock::time_point deadline);
