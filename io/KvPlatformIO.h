#pragma once
// The one place where the platform's channel classes are chosen. Everything
// above the channel layer names these aliases, never a backend directly.

#if defined(_WIN32)
#include "win/KvComIO_win.h"
#include "win/KvUdpClientIO_win.h"
#include "win/KvUsbIO_win.h"
using KvPlatformComIO = KvComIO_win;
using KvPlatformUsbIO = KvUsbIO_win;
using KvPlatformUdpClientIO = KvUdpClientIO_win;
#else
#include "posix/KvComIO_posix.h"
#include "posix/KvUdpClientIO_posix.h"
#include "posix/KvUsbIO_posix.h"
using KvPlatformComIO = KvComIO_posix;
using KvPlatformUsbIO = KvUsbIO_posix;
using KvPlatformUdpClientIO = KvUdpClientIO_posix;
#endif
