#pragma once
// The Windows headers in the one order that works for Winsock 2, without
// the min/max macros and the rarely used parts of windows.h. Included first
// by every Win32 source of the channel layer; never by a neutral header.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
