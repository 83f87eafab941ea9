#pragma once
// What the simulator's Windows transports share: the stop event that the
// console control handler sets, Winsock's start-up, and one wait for a
// socket's readiness together with that stop event.

#include "win/KvWindows_win.h"

#include "win/KvWakeup_win.h"

KvWakeup_win& kvSimStopWakeup();
// Starts Winsock once for the program's life; false when it cannot start.
bool kvSimStartWinsock();

enum class KvSimSocketWait { Readable, TimedOut, Stopped, Failed };
// Waits until socketEvent (WSAEventSelect'ed for FD_READ) or stopEvent is
// set, or timeoutMs passes (-1: no limit). Resets socketEvent when it fired.
KvSimSocketWait kvSimWaitForSocket(HANDLE socketEvent, HANDLE stopEvent, int timeoutMs);
