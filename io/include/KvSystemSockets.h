#pragma once
// What a program's own sockets need of the system beside the channels (the
// simulator's transports and search responder): the socket library started,
// and the system's words for an error code.

#include <string>

// True once the system's socket library is started for the rest of the
// program's life (Winsock; nothing needs starting on POSIX).
bool kvStartSystemSockets();

// The system's own words for an error code of the platform (errno, or a
// Win32 or Winsock code): without the trailing full stop and line break.
std::string kvSystemErrorText(unsigned long code);
