/*
 * Derives one name per printer, turns it into a lock file name and passes that to take().
 * Ownership of the handle moves between objects and is never shared.
 */
#include "KvTargetLock.h"

#include "KvDevicePath.h"

#include <utility>

std::string kvTargetLockFileName(const std::string& target)
{
    std::string fileName;
    for (const char c : target) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                           || c == '-';
        fileName += plain ? c : '_';
    }
    return fileName + ".lock";
}

KvTargetLock KvTargetLock::forNetPrinter(const std::string& dottedAddress, unsigned port)
{
    KvTargetLock lock;
    lock.name = dottedAddress + ':' + std::to_string(port);
    // The network scope goes into the file name only; lock.name stays the plain address and port.
    lock.take(kvTargetLockFileName("net-" + networkScope() + lock.name));
    return lock;
}

// A serial port and a USB printer share the "dev-" files: one device is one
// printer, whichever kind of port reached it.
KvTargetLock KvTargetLock::forSerialPort(const std::string& portName)
{
    KvTargetLock lock;
    lock.name = kvCanonicalSerialDevice(portName);
    lock.take(kvTargetLockFileName("dev-" + lock.name));
    return lock;
}

KvTargetLock KvTargetLock::forUsbPrinter(const std::string& devicePath)
{
    KvTargetLock lock;
    lock.name = kvCanonicalUsbDevice(devicePath);
    lock.take(kvTargetLockFileName("dev-" + lock.name));
    return lock;
}

KvTargetLock::KvTargetLock(KvTargetLock&& other) noexcept
    : name(std::move(other.name)), current(other.current), why(std::move(other.why)), handle(other.handle)
{
    // The source gives up its handle, so that two objects never hold the same one.
    other.current = State::Unavailable;
    other.handle = -1;
}

KvTargetLock& KvTargetLock::operator=(KvTargetLock&& other) noexcept
{
    if (this != &other) {
        // Takes over the old lock and is destroyed at the end of this block, after the new one has
        // moved in. The self-check above keeps an object from emptying itself here.
        KvTargetLock released(std::move(*this));
        name = std::move(other.name);
        current = other.current;
        why = std::move(other.why);
        handle = other.handle;
        other.current = State::Unavailable;
        other.handle = -1;
    }
    return *this;
}

// Leaves name and handle untouched and records only the state and the reason.
void KvTargetLock::refuse(std::string reason)
{
    current = State::Unavailable;
    why = std::move(reason);
}
