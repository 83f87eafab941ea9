#pragma once
// The pure parts of the SetupAPI port listings (KvPortListing.h), kept apart
// so they can be checked without devices.

#include <cstddef>
#include <string>

// Appends entries to a caller's multi-string buffer: an entry goes in only
// when its length plus its NUL is smaller than the space still free, so the
// closing NUL after it always fits; an entry that does not fit is skipped.
class KvMultiStringWriter {
public:
    KvMultiStringWriter(char* buffer, unsigned capacity);

    // True when the entry was stored.
    bool append(const char* entry);
    int count() const { return stored; }

private:
    char* buffer;
    unsigned freeSpace;
    unsigned used = 0;
    int stored = 0;
};

// The port name inside a device's friendly name: the text from just after
// the first "(" that starts "(COM" up to the first ")" of the whole name.
// False when either is missing, or when that ")" does not come more than
// four characters after the "(" (so "(COM)" and a ")" before "(COM" give
// nothing).
bool kvPortNameFromFriendlyName(const char* friendlyName, std::string* portName);
