#pragma once
// Ctrl-C and SIGTERM while an operation runs (on Windows the console's
// Ctrl-C, Ctrl-Break and close events). The first one calls
// onInterrupt on the thread that runs the Qt event loop (the operation is
// cancelled as the window's Cancel does, and the run still ends with its
// result and its record); a deliberate second one ends the program at once,
// for a printer link that hangs.

#include "KvCliConsole.h"

#include <QObject>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

// One request may arrive as several signals at once: timeout(1) signals the
// child and then its whole process group, a terminal's Ctrl-C reaches every
// process of the foreground group. A second request counts only when it
// comes this long after the first.
constexpr int64_t kCliRepeatedRequestMs = 1000;

// True when a request at nowMs, after a first one at firstMs (both on a
// monotonic clock), is a deliberate second one.
constexpr bool kvCliIsDeliberateRepeat(int64_t firstMs, int64_t nowMs)
{
    return nowMs - firstMs >= kCliRepeatedRequestMs;
}

// Catches the requests from here on, before any operation runs (called first
// in main): one that comes while the program starts still cancels the
// operation, which then ends with its result and its record, instead of
// ending the program without them. Stays in force until the program ends.
void kvCliCatchInterrupts();

// Hands the requests to onInterrupt while it lives, a request caught before
// it as soon as the event loop runs.
class KvCliInterrupt {
public:
    explicit KvCliInterrupt(std::function<void()> onInterrupt);
    ~KvCliInterrupt();
    KvCliInterrupt(const KvCliInterrupt&) = delete;
    KvCliInterrupt& operator=(const KvCliInterrupt&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
