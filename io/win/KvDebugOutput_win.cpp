/*
 * Passes a finished diagnostic text to the debugger output unchanged.
 */
#include "KvWindows_win.h"

#include "KvDiagnostics.h"

void kvPlatformDebugOutput(const char* text)
{
    OutputDebugStringA(text);
}
