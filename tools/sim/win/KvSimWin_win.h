#pragma once
// What the simulator's Windows transports share: the stop event that the
// console control handler sets, Winsock's start-up, and one wait for a
// socket's readiness together with that stop event.

#include "win/KvWindows_win.h"

#include "win/KvWakeup_win.h"

#include <chrono>

KvWakeup_win& kvSimStopWakeup();
// Starts Winsock once for the program's life; false when it cannot start.
bool kvSimStartWinsock();

enum class KvSimSocketWait { Readable, TimedOut, Stopped, Failed };
// Waits until socketEvent (WSAEventSelect'ed for FD_READ) or stopEvent is
// set, or timeoutMs passes (-1: no limit). Resets socketEvent when it fired.
KvSimSocketWait kvSimWaitForSocket(HANDLE socketEvent, HANDLE stopEvent, int timeoutMs);
// The milliseconds to wait for deadline (-1 for time_point::max()), rounded
// up: a wait rounded down would end before the deadline and be made again.
int kvSimMsUntil(std::chrono::steady_clock::time_point deadline);
