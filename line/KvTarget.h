#pragma once
// A printer to run an operation on: the port kind and the name it was given as, the
// way an operator writes it ("net 192.0.2.10:5101", "com ttyUSB0",
// "usb /dev/usb/lp1"), and what follows from it: its label in every line
// and row, its port record, and its read file's name.

#include "KvRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

enum class KvTargetKind { Net, Com, Usb };

// "net", "com", "usb": as targets files, settings and lines name a kind.
QString kvTargetKindName(KvTargetKind kind);
// The port record's type for a kind.
KvPortType kvTargetPortType(KvTargetKind kind);

struct KvTarget {
    KvTargetKind kind = KvTargetKind::Net;
    QString name;             // address or printer name, port name, device path
    uint16_t netPort = 5100;  // network targets only
    // Network targets only. The address a search heard for the printer's
    // name, used instead of looking the name up; empty: the name is looked up.
    QString heardAddress;
    // The window's printer keeps its name as typed ("printer.local:5100") in
    // every message and record; otherwise a network printer is named by the
    // address its name resolved to.
    bool namedAsTyped = false;

    // "192.0.2.10:5100", "ttyUSB0", "/dev/usb/lp1": how lines and rows name it.
    QString label() const;
    // "net", "com", "usb".
    QString kindName() const;
    bool operator==(const KvTarget& other) const;
};

// "ADDRESS[:PORT]" as --net takes it; false with the complaint.
bool kvParseNetTarget(const QString& text, KvTarget* target, QString* error);
// A target of the kind named "net", "com" or "usb" and its name as typed
// (a network target's with its ":PORT"); false with the complaint.
bool kvParseTarget(const QString& kind, const QString& name, KvTarget* target, QString* error);
// One line of a targets file or one typed target: "net ADDRESS[:PORT]",
// "com NAME" or "usb PATH". Empty lines and "#" comments give no target
// (*isTarget false).
bool kvParseTargetLine(const QString& line, KvTarget* target, bool* isTarget, QString* error);

// A targets file holds at most this much; more is a mistake (a device
// that never ends, the wrong file), not a line.
constexpr qint64 kMaxTargetsFileBytes = 64 * 1024 * 1024;
// The name a targets file is read from standard input by.
constexpr char kTargetsFromStandardInput[] = "-";

// The bytes of a targets file: a regular file, a pipe or a FIFO (read to
// its end), or standard input for "-". It waits as long as the file does
// (a FIFO without a writer): a caller that must stay able to cancel reads
// on a thread of its own. False with the complaint.
bool kvReadTargetsBytes(const QString& path, QByteArray* bytes, QString* error);
// The targets in a file's text, appended in order; every complaint names
// the source (the file's name) and the line.
bool kvParseTargetsText(const QByteArray& text, const QString& source, QList<KvTarget>* targets,
                        QString* error);
// How a targets file is named in complaints: its path, or "standard input".
QString kvTargetsSourceName(const QString& path);

// The same printer named twice in one run: "ttyUSB0", "/dev/ttyUSB0" and a
// link to it are one device, as for the printer lock ("printer.local" and
// its address are told apart only once they are opened; the engine's lock
// refuses those). False with both names. One pass, however long the list.
bool kvFindRepeatedTarget(const QList<KvTarget>& targets, QString* error);

// The field of a port record that a target's name did not fit.
struct KvPortFieldRefusal {
    QString field;  // "com_name", "net_ip", "name", ...
    int bytes = 0;  // the text's length in the record's 8-bit form
    int most = 0;   // the most the field takes
};

// The port record for a target; false with the reason, and the field that
// refused it where asked. A network target's record carries its name as
// given (or the address the search heard) and, unless it is named as typed,
// no name of its own: the worker that runs it looks the name up, where that
// may take its time, and names the record by the address. startBaud: a
// serial port's rate before any switch.
bool kvTargetPortRecord(const KvTarget& target, int32_t startBaud, KvIOPortConfiguration* port,
                        QString* error, KvPortFieldRefusal* refusal = nullptr);
// True, with the reason, for a network target whose name is no usable
// address and needs no resolver to tell (IPv6, "1.2.3", empty): it can be
// failed without a worker.
bool kvIsUnusableAddress(const KvTarget& target, QString* why);

// The printers a search heard, each address once and in order, as network
// targets on netPort.
QList<KvTarget> kvTargetsFromSearch(const QStringList& addresses, uint16_t netPort);

// A file name for what is read from the target: its label with every
// character a file name cannot carry replaced ("192.0.2.10_5100.bin").
QString kvTargetFileName(const KvTarget& target);
