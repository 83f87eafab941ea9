#pragma once
// One operation per printer on this machine: while an operation drives a
// printer, its program holds a lock named after the printer's address or
// device, so a second Corvane program (or a second operation of the same
// one) that reaches for it is refused instead of mixing its packets into
// the first one's exchange. The lock is a file in the runtime folder locked
// through the system, so it goes away with its holder, however that ends.

#include <cstdint>
#include <string>

class KvTargetLock {
public:
    // Tries once, without waiting. A folder for the locks that cannot be
    // made leaves the printer unguarded rather than unusable: the lock
    // then counts as taken.
    static KvTargetLock forNetPrinter(const std::string& dottedAddress, unsigned port);
    // A serial port by any of its names ("ttyUSB0", "pts/1", "/dev/pts/1", a
    // link to it, "COM3"): the device kvCanonicalSerialDevice names.
    static KvTargetLock forSerialPort(const std::string& portName);
    // A USB printer by its path, which the USB channel opens as given: the
    // device kvCanonicalUsbDevice names.
    static KvTargetLock forUsbPrinter(const std::string& devicePath);

    KvTargetLock(KvTargetLock&&) noexcept;
    KvTargetLock& operator=(KvTargetLock&&) noexcept;
    ~KvTargetLock();

    // False when another operation holds the printer.
    bool isTaken() const { return taken; }
    // The printer as the lock names it ("127.0.0.1:5100", "/dev/ttyUSB0").
    const std::string& target() const { return name; }

private:
    KvTargetLock() = default;
    void take(const std::string& fileName);
    // What sets one network apart from another on this machine (a Linux
    // network namespace has addresses of its own); empty where there is one.
    static std::string networkScope();

    std::string name;
    bool taken = false;
    intptr_t handle = -1;  // a descriptor, or a HANDLE
};

// The lock's file name for a printer: its name with every character that a
// file name cannot carry replaced.
std::string kvTargetLockFileName(const std::string& target);
