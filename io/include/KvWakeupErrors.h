#pragma once
// What both platforms' wake-ups share: a channel refuses to open when one
// of its wake-ups could not be made, with that system error.

#include <initializer_list>

// The creation error of the first wake-up that could not be made, 0 when
// every one was. Wakeup: KvWakeup_posix or KvWakeup_win.
template <typename Wakeup>
int kvFirstCreationError(std::initializer_list<const Wakeup*> wakeups)
{
    for (const Wakeup* wakeup : wakeups)
        if (!wakeup->isValid())
            return wakeup->creationError();
    return 0;
}
