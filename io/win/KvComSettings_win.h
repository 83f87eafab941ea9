#pragma once
// A serial port's driver settings as pure functions of the line settings
// given to the open: the device control block and the communication
// time-outs that KvComIO_win applies.

#include "KvWindows_win.h"

// Binary mode, parity checking and abort-on-error on; no handshake lines, no
// replaced or stripped characters. Data bits 4 to 8, parity 0 to 4 and stop
// bits 0 to 2 are taken as given, anything else as 8, none and one; flow
// control 1 is XON/XOFF on output (0x11, 0x13), 2 the CTS handshake, 3 the
// DSR handshake, anything else none.
DCB kvComControlBlock(int baudRate, int dataBits, int parity, int stopBits, int flowControl);

// Reads return at once with what the driver holds; a write may take the
// write multiplier of the rate per byte plus 2000 ms. Positive rates only.
COMMTIMEOUTS kvComTimeouts(int baudRate);
