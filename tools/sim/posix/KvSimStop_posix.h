#pragma once
// The wake-up that SIGINT and SIGTERM fire, so a transport blocked in poll()
// returns at once and the simulator can save its dumps and exit.

#include "posix/KvWakeup_posix.h"

KvWakeup_posix& kvSimStopWakeup();
