#include "KvPortLists.h"

#include "KvPortListing.h"

#include <cstring>

namespace {

// The size of buffer the listings are given: a few dozen device names fit.
constexpr unsigned kListingCapacity = 4096;

QStringList runListing(int (*listing)(char*, unsigned))
{
    // Zeroed, because a listing that stores nothing leaves the buffer as is.
    char buffer[kListingCapacity] = {};
    const int count = listing(buffer, kListingCapacity);
    return kvNamesFromMultiString(buffer, kListingCapacity, count > 0 ? unsigned(count) : 0u);
}

} // namespace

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

QStringList kvComPortNames()
{
    return runListing(enumComPortNames);
}

QStringList kvUsbPortPaths()
{
    return runListing(enumUsbPortPaths);
}

QString kvComPortDescription(const QString& name)
{
    return QString::fromStdString(describeComPort(name.toUtf8().constData()).text());
}

QString kvUsbPortDescription(const QString& path)
{
    return QString::fromStdString(describeUsbPort(path.toUtf8().constData()).text());
}
