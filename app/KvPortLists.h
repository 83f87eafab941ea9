#pragma once
// The serial ports and USB printers the port panel offers, in listing order.

#include <QStringList>

QStringList kvComPortNames();
QStringList kvUsbPortPaths();

// What the system knows of the device behind a listed port (manufacturer,
// product, serial number), for an item's tooltip; empty when nothing.
QString kvComPortDescription(const QString& name);
QString kvUsbPortDescription(const QString& path);

// Splits a listing's multi-string buffer (NUL-terminated names closed by an
// empty one) into names; reads at most `capacity` bytes.
QStringList kvNamesFromMultiString(const char* buffer, unsigned capacity, unsigned count);
