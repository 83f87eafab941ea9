#pragma once
// One operation per printer on this machine: while an operation drives a
// printer, its program holds a lock named after the printer's address or
// device, so a second Corvane program (or a second operation of the same
// one) that reaches for it is refused instead of mixing its packets into
// the first one's exchange. The lock is a file in the user's lock folder
// locked through the system, so it goes away with its holder, however that
// ends.
//
// The lock folder is corvane-locks in $XDG_RUNTIME_DIR, or in
// /tmp/corvane-UID (made when missing) where that is unset; on Windows in
// the temporary folder. A lock in a folder that another user can write to
// guards nothing, as that user could swap the folder for one of their own.
// So on POSIX every folder on the way belongs to root or the user and is
// writable by no one else unless it is sticky (as /tmp is), and the user's
// own folders (the base and corvane-locks) belong to the user, are writable
// by no one else and are no symbolic links. A lock folder that is missing,
// cannot be made or breaks these rules makes the lock unavailable, with the
// reason; it never counts as taken.

#include <cstdint>
#include <string>

class KvTargetLock {
public:
    enum class State {
        Taken,          // this lock holds the printer
        HeldByAnother,  // another operation holds it
        Unavailable,    // cannot be taken here (the lock folder is missing or
                        // unsafe): see problem()
    };

    // Each tries once, without waiting.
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

    State state() const { return current; }
    bool isTaken() const { return current == State::Taken; }
    // The printer as the lock names it ("127.0.0.1:5100", "/dev/ttyUSB0").
    const std::string& target() const { return name; }
    // Why the lock is unavailable, in plain words naming the folder and what
    // is wrong with it ("cannot lock the printer: /tmp/corvane-0 belongs to
    // another user ..."); empty otherwise.
    const std::string& problem() const { return why; }

private:
    KvTargetLock() = default;
    void take(const std::string& fileName);
    void refuse(std::string reason);
    // What sets one network apart from another on this machine (a Linux
    // network namespace has addresses of its own); empty where there is one.
    static std::string networkScope();

    std::string name;
    State current = State::Unavailable;
    std::string why;
    intptr_t handle = -1;  // a descriptor, or a HANDLE
};

// The lock's file name for a printer: its name with every character that a
// file name cannot carry replaced.
std::string kvTargetLockFileName(const std::string& target);
