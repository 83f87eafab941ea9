#include "KvWindows_win.h"

#include "KvDebugOutput_win.h"

#include <cstdio>

void kvDebugOutput(const char* format, ...)
{
    char message[100] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    OutputDebugStringA(message);
}
