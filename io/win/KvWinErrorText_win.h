#pragma once
// The system's own text for a Win32 or Winsock error code.

#include <string>

// Without the trailing full stop and line break; "system error N" when the
// system has no text for the code.
std::string kvWinErrorText(unsigned long error);
