#include "KvPortLists.h"

#include <cstring>

QStringList kvNamesFromMultiString(const char* buffer, unsigned capacity, unsigned count)
{
    QStringList names;
    if (count == 0)
        return names;
    unsigned offset = 0;
    while (offset < capacity && buffer[offset] != '\0') {
        const void* end = std::memchr(buffer + offset, '\0', capacity - offset);
        if (!end)
            break; // unterminated tail: never read past the buffer
        const unsigned length = unsigned(static_cast<const char*>(end) - (buffer + offset));
        names.append(QString::fromUtf8(buffer + offset, int(length)));
        offset += length + 1;
    }
    return names;
}

// The device listings are not wired in yet; empty lists are a normal state
// (a machine without serial ports or USB printers).
QStringList kvComPortNames()
{
    return {};
}

QStringList kvUsbPortPaths()
{
    return {};
}
