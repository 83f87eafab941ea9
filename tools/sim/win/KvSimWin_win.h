#pragma once
// What the simulator's Windows sources share: the system's headers in the
// one order that works for Winsock 2, the stop wake-up that the console
// control handler fires, and one wait for a socket's readiness together
// with a stop.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "KvWakeup.h"

KvWakeup& kvSimStopWakeup();

enum class KvSimSocketWait { Readable, TimedOut, Stopped, Failed };
// Waits until socketEvent (WSAEventSelect'ed for FD_READ) is set, stop
// fires, or deadline passes (time_point::max(): no limit). Resets
// socketEvent when it fired.
KvSimSocketWait kvSimWaitForSocket(WSAEVENT socketEvent, const KvWakeup& stop, KvWakeup::Clock::time_point deadline);
