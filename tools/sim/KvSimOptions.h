#pragma once
// Command line of corvane-printer-sim.

#include "KvSimSerial.h"
#include "KvSimLink.h"
#include "KvSimPrinter.h"
#include "KvSimDiscoveryResponder.h"

#include <QString>
#include <QStringList>

#include <bitset>
#include <cstdint>
#include <map>

struct KvSimDiscoveryOptions {
    bool enabled = false;
    QByteArray name;
    std::array<uint8_t, 6> mac{{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
};

struct KvSimOptions {
    int count = 1;                // --count: printers this process plays
    uint32_t udpIp = 0x7F000001;  // host byte order
    uint16_t udpPort = 5100;
    KvSimSerialOptions serial;  // --pty: a serial port instead of UDP
    KvSimPrinterConfig printer;
    KvSimFaults faults;
    // --silent-printer: the one printer --silent and --silent-after apply
    // to; -1: every printer.
    int silentPrinter = -1;
    // --id-of K=TEXT: printers with an identification of their own.
    std::map<int, QByteArray> identificationOf;
    // --refuse-image, --never-return, --corrupt-writes: the printers each
    // applies to.
    std::bitset<kSimMaxPrinters> refuseImage, neverReturn, corruptWrites;
    bool seedGiven = false;
    QString logPath;
    KvSimDiscoveryOptions discovery;
    bool help = false;
    bool version = false;
};

// Default memory size and the largest one accepted.
constexpr uint32_t kSimDefaultMemorySize = 1u << 20;
constexpr uint32_t kSimMaxMemorySize = 256u << 20;

// args: the whole command line, program name first. Reads --memory FILE and
// makes the dump folders. False with a message in *error on a usage error,
// an unreadable file or a folder that cannot be made.
bool kvSimParseOptions(const QStringList& args, KvSimOptions* options, QString* error);
QString kvSimUsage();

// What printer `printer` (0 to options.count - 1) of the process is given:
// its own identification and update faults (--id-of, --refuse-image ...);
// with one printer, every other option as it is; with more, its own UDP
// port, link path, dump folder, log file, search name and MAC, fault seed
// and silence, as the usage text describes.
KvSimOptions kvSimPrinterOptions(const KvSimOptions& options, int printer);

// "[ADDR:]PORT" with ADDR a dotted IPv4 address (default 127.0.0.1).
bool kvSimParseUdpAddress(const QString& text, uint32_t* ip, uint16_t* port);
// The content of a fresh simulated memory: every byte depends on its whole
// address, so a piece served from the wrong place shows.
QByteArray kvSimPatternMemory(uint32_t size);
