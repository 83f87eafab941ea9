#pragma once
// The serial ports and USB printers the port panel offers, in listing order.

#include <QStringList>

QStringList kvComPortNames();
QStringList kvUsbPortPaths();

// What the system knows of the device behind a listed port (manufacturer,
// product, serial number), for an item's tooltip; empty when nothing.
QString kvComPortDescription(const QString& name);
QString kvUsbPortDescription(const QString& path);
