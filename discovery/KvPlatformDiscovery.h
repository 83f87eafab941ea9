#pragma once
// The one place where the platform's host address enumerator is chosen.

#if defined(_WIN32)
#include "win/KvHostIPEnumerator_win.h"
using KvPlatformHostIPEnumerator = KvHostIPEnumerator_win;
#else
#include "posix/KvHostIPEnumerator_posix.h"
using KvPlatformHostIPEnumerator = KvHostIPEnumerator_posix;
#endif
