#pragma once
// Ctrl-C and SIGTERM while an operation runs (on Windows the console's
// Ctrl-C, Ctrl-Break and close events). The first one calls
// onInterrupt on the thread that runs the Qt event loop (the operation is
// cancelled as the window's Cancel does); a second Ctrl-C ends the program
// at once, for a printer link that hangs.

#include <QObject>

#include <cstdio>
#include <functional>
#include <memory>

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

// Whether the stream is a terminal (progress then shares one line).
bool kvCliIsTerminal(std::FILE* stream);
