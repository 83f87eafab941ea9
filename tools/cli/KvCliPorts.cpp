#include "KvCliPorts.h"

#include "KvCliRunner.h"
#include "KvPortListing.h"

#include <cstring>

namespace {

// The window's listing buffer size.
constexpr unsigned kListingCapacity = 4096;

QString deviceText(const std::string& text)
{
    return QString::fromUtf8(text.c_str());
}

void appendListing(QList<KvCliPortEntry>& entries, const char* kind, int (*list)(char*, unsigned),
                   KvPortDescription (*describe)(const char*))
{
    char buffer[kListingCapacity] = {};
    const int count = list(buffer, sizeof buffer);
    const char* name = buffer;
    for (int i = 0; i < count && *name != '\0'; ++i) {
        const KvPortDescription description = describe(name);
        KvCliPortEntry entry;
        entry.kind = QString::fromLatin1(kind);
        entry.name = QString::fromUtf8(name);
        entry.manufacturer = deviceText(description.manufacturer);
        entry.product = deviceText(description.product);
        entry.serialNumber = deviceText(description.serialNumber);
        entry.description = deviceText(description.text());
        entries.append(entry);
        name += std::strlen(name) + 1;
    }
}

}  // namespace

QList<KvCliPortEntry> kvCliListPorts()
{
    QList<KvCliPortEntry> entries;
    appendListing(entries, "com", enumComPortNames, describeComPort);
    appendListing(entries, "usb", enumUsbPortPaths, describeUsbPort);
    return entries;
}

int kvCliPrintPorts(KvCliReport& report)
{
    const QList<KvCliPortEntry> entries = kvCliListPorts();
    bool written = true;
    for (const KvCliPortEntry& entry : entries)
        written = report.port(entry) && written;
    KvCliOutcome outcome;
    outcome.command = KvCliCommand::Ports;
    outcome.count = entries.size();
    outcome.exitStatus = written ? KvCliRunner::Done : KvCliRunner::Failed;
    return report.finish(outcome) ? outcome.exitStatus : KvCliRunner::Failed;
}
