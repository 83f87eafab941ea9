/*
 * Formats a message into a fixed stack buffer and passes it to the installed handler or, when
 * there is none, to the platform's debug output or stderr.
 */
#include "KvDiagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// The debugger-output messages keep the size of the Windows twin's buffer.
constexpr int kDebugOutputBuffer = 100;
constexpr int kTextBuffer = 512;

void writeByDefault(KvDiagnostic kind, const char* text)
{
    switch (kind) {
    case KvDiagnostic::DebugOutput:
        kvPlatformDebugOutput(text);
        return;
    case KvDiagnostic::Error:
        std::fputs(text, stderr);
        return;
    }
}

std::atomic<KvDiagnosticsHandler> installed{nullptr};

}  // namespace

// A null handler brings the default output back.
void kvSetDiagnosticsHandler(KvDiagnosticsHandler handler)
{
    installed.store(handler);
}

void kvDiagnostic(KvDiagnostic kind, const char* format, ...)
{
    char text[kTextBuffer] = {};
    va_list args;
    va_start(args, format);
    // Longer messages are cut, with the NUL kept: 99 characters for DebugOutput, 511 for the rest.
    std::vsnprintf(text, kind == KvDiagnostic::DebugOutput ? kDebugOutputBuffer : sizeof text, format, args);
    va_end(args);
    // Loaded once, so a handler removed meanwhile cannot turn the tested pointer null before the
    // call.
    const KvDiagnosticsHandler handler = installed.load();
    (handler != nullptr ? handler : writeByDefault)(kind, text);
}
