#pragma once
// corvane-cli ports: the serial ports and USB printers the port panel would
// offer, in its order, each with what the system knows of its device.

#include "KvCliReport.h"

#include <QList>

QList<KvCliPortEntry> kvCliListPorts();
// Reports every port and the result; the exit status.
int kvCliPrintPorts(KvCliReport& report);
