/*
 * Lists the serial ports, then the USB ones, as entries of one shape, and hands them to a report.
 * Each name comes from a listing call and is then described by the function matching its kind. The
 * report gets the entries one at a time and the outcome last.
 */
#include "KvCliPorts.h"

#include "KvCliRunner.h"
#include "KvPortListing.h"

namespace {

QString deviceText(const std::string& text)
{
    return QString::fromUtf8(text.c_str());
}

// The describe pointer is all that differs in handling the two kinds. A name is listed even if its
// description texts are empty.
void appendListing(QList<KvCliPortEntry>& entries, const char* kind, const std::vector<std::string>& names,
                   KvPortDescription (*describe)(const char*))
{
    for (const std::string& name : names) {
        const KvPortDescription description = describe(name.c_str());
        KvCliPortEntry entry;
        entry.kind = QString::fromLatin1(kind);
        entry.name = QString::fromStdString(name);
        entry.manufacturer = deviceText(description.manufacturer);
        entry.product = deviceText(description.product);
        entry.serialNumber = deviceText(description.serialNumber);
        entry.description = deviceText(description.text());
        entries.append(entry);
    }
}

}  // namespace

QList<KvCliPortEntry> kvCliListPorts()
{
    QList<KvCliPortEntry> entries;
    appendListing(entries, "com", kvListComPortNames(), kvDescribeComPort);
    appendListing(entries, "usb", kvListUsbPortPaths(), kvDescribeUsbPort);
    return entries;
}

int kvCliPrintPorts(KvCliReport& report)
{
    const QList<KvCliPortEntry> entries = kvCliListPorts();
    bool written = true;
    // port() stands left of && so that it still runs after a failed write; one failure keeps
    // written false.
    for (const KvCliPortEntry& entry : entries)
        written = report.port(entry) && written;
    KvCliOutcome outcome;
    outcome.command = KvCliCommand::Ports;
    outcome.count = entries.size();
    outcome.exitStatus = written ? KvCliRunner::Done : KvCliRunner::Failed;
    // The outcome is built before finish() is called, so a failure there can only change the
    // returned status.
    return report.finish(outcome) ? outcome.exitStatus : KvCliRunner::Failed;
}
