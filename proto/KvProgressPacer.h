#pragma once
// Decides which steps of a transfer are shown. A fast link finishes thousands
// of windows a second; showing each would queue as many signals for the
// window and as many lines for the command line, and nobody can read them.
// The pacer lets a step through at most every kMinGapMs, and always the
// transfer's first step and its last.

#include <QElapsedTimer>

class KvProgressPacer {
public:
    static constexpr qint64 kMinGapMs = 50;  // 20 steps a second

    // lastStep: the step that starts the transfer's last window.
    bool shouldShow(bool lastStep)
    {
        const bool show = !sinceShown.isValid() || lastStep || sinceShown.hasExpired(kMinGapMs);
        if (show)
            sinceShown.start();
        return show;
    }

private:
    QElapsedTimer sinceShown;  // invalid until the first step is shown
};
