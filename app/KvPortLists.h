#pragma once
// The serial ports and USB printers the port panel offers, in listing order.

#include <QStringList>

QStringList kvComPortNames();
QStringList kvUsbPortPaths();

// Splits a listing's multi-string buffer (NUL-terminated names closed by an
// empty one) into names; reads at most `capacity` bytes.
QStringList kvNamesFromMultiString(const char* buffer, unsigned capacity, unsigned count);
