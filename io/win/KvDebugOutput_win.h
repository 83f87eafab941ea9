#pragma once
// Diagnostics of the file channels for the debugger output: one message per
// call, formatted into a zeroed 100-byte buffer (longer texts are cut) and
// handed to OutputDebugStringA. Never shown to the operator.

#include <cstdarg>

void kvDebugOutput(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
