#pragma once
// The simulator's serial port: a pseudo-terminal whose other side Corvane
// opens through a symbolic link, as it would open a serial adapter.

#include "KvSimTransport.h"

#include <QString>

#include <cstdint>
#include <memory>

class KvSimLog;

struct KvSimSerialOptions {
    QString linkPath;          // made a symbolic link to the side Corvane opens
    uint32_t baudRate = 9600;  // the printer's rate at power-on
    bool pace = false;         // bytes take as long as the serial rate says
};

// Implemented by the platform's backend. Refuses to replace anything at
// linkPath but a symbolic link.
std::unique_ptr<KvSimTransport> kvSimOpenPtyTransport(const KvSimSerialOptions& options, KvSimLog& log,
                                                      QString* error);
