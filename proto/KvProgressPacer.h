#pragma once
// Decides which steps of a transfer are shown. A fast link finishes thousands
// of windows a second; showing each would queue as many signals for the
// window and as many lines for the command line, and nobody can read them.
// The pacer lets a step through at most every kMinGapMs, and always the
// transfer's first step and its last.

#include <QElapsedTimer>

class KvProgressPacer {
public:
    // At most 18 paced steps in any second; with the last step and the
    // report of the whole that follows it, no second holds more than 20.
    static constexpr qint64 kMinGapMs = 56;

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
