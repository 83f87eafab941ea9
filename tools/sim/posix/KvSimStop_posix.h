#pragma once
// The wake-up that SIGINT and SIGTERM fire, so a transport blocked in poll()
// returns at once and the simulator can save its dumps and exit.

#include "KvWakeup.h"

// The wake-up of the printer the calling thread serves
// (kvSimServePrinterOnThisThread); every printer has its own.
KvWakeup& kvSimStopWakeup();
