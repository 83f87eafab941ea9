#pragma once
// One sink for what the channels and the search say about themselves. By
// default each kind goes where it always went: the file channels' notes to
// the platform's debugger output (standard error on POSIX,
// OutputDebugStringA on Windows), failures the system reported to standard
// error. A program that keeps its output for its results installs a
// handler of its own instead.

enum class KvDiagnostic {
    DebugOutput,  // "Read failed on error 5", cut to 99 characters
    Error,        // a thread that could not be started, Winsock missing
};

using KvDiagnosticsHandler = void (*)(KvDiagnostic kind, const char* text);

// nullptr restores the default. Set it before any channel thread runs.
void kvSetDiagnosticsHandler(KvDiagnosticsHandler handler);

// Formats the text and hands it to the handler.
void kvDiagnostic(KvDiagnostic kind, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The platform's debugger output; one implementation per platform.
void kvPlatformDebugOutput(const char* text);
