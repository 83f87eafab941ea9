#pragma once
// Device inventories for the port panel: the serial ports and the USB
// printer ports that exist right now.
//
// Both fill a caller's buffer with a multi-string: every entry as a
// NUL-terminated 8-bit string right after the previous one, and an empty
// string after the last. An entry is stored only when its length plus its
// NUL is smaller than the space still free, so the closing NUL always fits;
// an entry that does not fit is skipped and the listing goes on. When
// nothing is stored the buffer is left untouched. The result is the number
// of entries stored.

// Serial port names as the serial channel opens them (COM3, ttyUSB0).
int enumComPortNames(char* buffer, unsigned capacity);

// USB printer device paths as the USB channel opens them.
int enumUsbPortPaths(char* buffer, unsigned capacity);
