/*
 * Bridges the port listing's UTF-8 standard strings and the panel's Qt strings, keeping the order
 * and adding no filtering or caching.
 */
#include "KvPortLists.h"

#include "KvPortListing.h"

namespace {

QStringList fromUtf8(const std::vector<std::string>& names)
{
    QStringList list;
    for (const std::string& name : names)
        list.append(QString::fromStdString(name));
    return list;
}

} // namespace

QStringList kvComPortNames()
{
    return fromUtf8(kvListComPortNames());
}

QStringList kvUsbPortPaths()
{
    return fromUtf8(kvListUsbPortPaths());
}

QString kvComPortDescription(const QString& name)
{
    // The temporary UTF-8 buffer lasts until this full expression ends; storing its constData()
    // pointer beforehand would leave it dangling.
    return QString::fromStdString(kvDescribeComPort(name.toUtf8().constData()).text());
}

QString kvUsbPortDescription(const QString& path)
{
    return QString::fromStdString(kvDescribeUsbPort(path.toUtf8().constData()).text());
}
