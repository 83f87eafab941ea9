#pragma once
// corvane-cli ports: the serial ports and USB printers the port panel would
// offer, one a line ("com NAME", "usb PATH"), for scripts to pick from.

#include <cstdio>

// False when the output could not be written.
bool kvCliPrintPorts(std::FILE* out);
