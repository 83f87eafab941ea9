#include "KvDiagnostics.h"

#include <cstdio>

// The debugger output of this platform: standard error.
void kvPlatformDebugOutput(const char* text)
{
    std::fputs(text, stderr);
}
