/*
 * Turns typed text, a targets file or the addresses of a search into printer targets, and a target
 * into its port record, label and file name. File bytes go from kvReadTargetsBytes() to
 * kvParseTargetsText(), which works line by line through kvParseTargetLine(), kvParseTarget() and,
 * for a network target, kvParseNetTarget(). kvFindRepeatedTarget() then compares the entries of a
 * finished list, and kvTargetPortRecord() fills a record from one target. No state is kept between
 * calls; complaints come back as text through *error.
 */
#include "KvTarget.h"

#include "KvAddressResolver.h"
#include "KvDevicePath.h"
#include "KvNumberText.h"
#include "KvRequestDefaults.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <cstdio>
#include <cstring>

QString KvTarget::label() const
{
    if (kind == KvTargetKind::Net)
        return name + QLatin1Char(':') + QString::number(netPort);
    return name;
}

QString KvTarget::kindName() const
{
    return kvTargetKindName(kind);
}

QString kvTargetKindName(KvTargetKind kind)
{
    switch (kind) {
    case KvTargetKind::Net:
        return QStringLiteral("net");
    case KvTargetKind::Com:
        return QStringLiteral("com");
    case KvTargetKind::Usb:
        return QStringLiteral("usb");
    }
    return QString();
}

KvPortType kvTargetPortType(KvTargetKind kind)
{
    // The switch has no default, so a compiler can warn when a new kind is left out. Net leaves by
    // break to share the final return, which also covers a value outside the enum.
    switch (kind) {
    case KvTargetKind::Com:
        return PortCom;
    case KvTargetKind::Usb:
        return PortUsb;
    case KvTargetKind::Net:
        break;
    }
    return PortNet;
}

bool KvTarget::operator==(const KvTarget& other) const
{
    // The port counts for network targets only: two "com ttyUSB0" targets are equal whatever their
    // netPort holds. heardAddress and namedAsTyped are not compared. kvTargetsFromSearch() relies
    // on this through contains().
    return kind == other.kind && name == other.name && (kind != KvTargetKind::Net || netPort == other.netPort);
}

bool kvParseNetTarget(const QString& text, KvTarget* target, QString* error)
{
    // "::1" and "[::1]:5100" would otherwise split at their last colon.
    if (text.startsWith(QLatin1Char('[')) || text.count(QLatin1Char(':')) > 1) {
        *error = QStringLiteral("IPv6 is not supported: ") + text;
        return false;
    }
    // At most one colon is left here, so "printer.local:5101" gives the address "printer.local"
    // and port 5101, while text without a colon is all address and keeps the default port.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    const QString address = colon < 0 ? text : text.left(colon);
    uint64_t port = kvDefaultPrinterPort;
    if (colon >= 0) {
        // Zero is refused separately, as the bound passed here is only the upper one, which the
        // cast to 16 bits below relies on.
        if (!kvParseNumberText(text.mid(colon + 1), 0xFFFF, &port) || port == 0) {
            *error = QStringLiteral("not a port from 1 to 65535: ") + text.mid(colon + 1);
            return false;
        }
    }
    // Reached by empty text and by a port alone: ":5100" has its colon at 0, so nothing is left of
    // it.
    if (address.isEmpty()) {
        *error = QStringLiteral("no address given");
        return false;
    }
    // The target is written only after all checks, so a refused text leaves it as it was.
    // heardAddress and namedAsTyped are never touched here.
    target->kind = KvTargetKind::Net;
    target->name = address;
    target->netPort = static_cast<uint16_t>(port);
    return true;
}

namespace {

// The kind word and the rest of a target line, split at its first white
// space.
void splitKindAndName(const QString& text, QString* kind, QString* name)
{
    // Expects trimmed text, since a leading space would give an empty kind. "com  ttyUSB0" gives
    // "com" and "ttyUSB0"; "com" alone gives an empty name, which the caller refuses. White space
    // inside the name stays.
    int space = 0;
    while (space < text.size() && !text.at(space).isSpace())
        ++space;
    *kind = text.left(space);
    *name = text.mid(space).trimmed();
}

}  // namespace

bool kvParseTarget(const QString& kind, const QString& text, KvTarget* target, QString* error)
{
    const QString name = text.trimmed();
    // An empty network name is left to kvParseNetTarget(), which has its own complaint for it.
    if (kind == QLatin1String("net"))
        return kvParseNetTarget(name, target, error);
    if (kind != QLatin1String("com") && kind != QLatin1String("usb")) {
        *error = QStringLiteral("expected net, com or usb, not: ") + kind;
        return false;
    }
    if (name.isEmpty()) {
        *error = kind + QStringLiteral(": no name given");
        return false;
    }
    target->kind = kind == QLatin1String("com") ? KvTargetKind::Com : KvTargetKind::Usb;
    target->name = name;
    return true;
}

bool kvParseTargetLine(const QString& line, KvTarget* target, bool* isTarget, QString* error)
{
    // Everything from the first "#" on is dropped, even inside a name: "usb /dev/usb/lp1 # desk"
    // leaves "usb /dev/usb/lp1". Trimming also removes the carriage return of a CRLF line end.
    const QString text = line.section(QLatin1Char('#'), 0, 0).trimmed();
    *isTarget = !text.isEmpty();
    // A line without a target is a success, so callers must look at *isTarget before they use the
    // target.
    if (!*isTarget)
        return true;
    QString kind;
    QString name;
    splitKindAndName(text, &kind, &name);
    if (kind != QLatin1String("net") && kind != QLatin1String("com") && kind != QLatin1String("usb")) {
        *error = QStringLiteral("expected net ADDRESS[:PORT], com NAME or usb PATH, not: ") + text;
        return false;
    }
    if (name.isEmpty()) {
        *error = kind + QStringLiteral(": no name given");
        return false;
    }
    // Kind and empty name are checked above, so only the network parser can still refuse; that is
    // why the prefix below can be the fixed "net: ".
    if (kvParseTarget(kind, name, target, error))
        return true;
    // A file's complaint names the kind of the line it is about.
    *error = QStringLiteral("net: ") + *error;
    return false;
}

QString kvTargetsSourceName(const QString& path)
{
    return path == QLatin1String(kTargetsFromStandardInput) ? QStringLiteral("standard input") : path;
}

bool kvReadTargetsBytes(const QString& path, QByteArray* bytes, QString* error)
{
    const QString source = kvTargetsSourceName(path);
    QFile file;
    // Unbuffered: a pipe's bytes are taken as they come, and its end is
    // told by a read of nothing, never by atEnd(), which a pipe answers
    // before its first read.
    const bool opened = path == QLatin1String(kTargetsFromStandardInput)
                            ? file.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    if (!opened) {
        *error = QStringLiteral("cannot read %1: %2").arg(source, file.errorString());
        return false;
    }
    bytes->clear();
    char chunk[64 * 1024];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(source, file.errorString());
            return false;
        }
        if (n == 0)
            return true;
        // Tested before appending, so the buffer never grows past the limit; a file of exactly 64
        // MiB is still accepted. After a failure the bytes read so far stay in the buffer.
        if (bytes->size() + n > kMaxTargetsFileBytes) {
            *error = QStringLiteral("%1 is larger than %2 MiB: not a targets file")
                         .arg(source)
                         .arg(kMaxTargetsFileBytes / (1024 * 1024));
            return false;
        }
        bytes->append(chunk, static_cast<int>(n));
    }
}

bool kvParseTargetsText(const QByteArray& text, const QString& source, QList<KvTarget>* targets,
                        QString* error)
{
    // Empty parts are kept, so index i is always line i + 1 of the file. The empty part after a
    // final line end simply gives no target.
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // A fresh target for each line, so a serial or USB entry does not inherit the port of the
        // network line before it.
        KvTarget target;
        bool isTarget = false;
        QString complaint;
        // The first bad line ends the parse; targets appended from earlier lines stay in the list.
        if (!kvParseTargetLine(lines.at(i), &target, &isTarget, &complaint)) {
            *error = QStringLiteral("%1:%2: %3").arg(source).arg(i + 1).arg(complaint);
            return false;
        }
        if (isTarget)
            targets->append(target);
    }
    return true;
}

namespace {

// The name two spellings of one printer share, as far as it can be told
// without opening anything: the device the channel opens, as the printer
// lock names it (a serial port and a USB printer on one device are one
// printer there too).
QString sameTargetKey(const KvTarget& target)
{
    // The "net " and "dev " prefixes keep a host name from matching a device. Case is ignored for
    // network names, so "Printer.local:5100" and "printer.local:5100" share a key, but a different
    // port makes a different key.
    switch (target.kind) {
    case KvTargetKind::Net:
        return QStringLiteral("net ") + target.name.toLower() + QLatin1Char(':') + QString::number(target.netPort);
    case KvTargetKind::Com:
        return QStringLiteral("dev ")
               + QString::fromLocal8Bit(kvCanonicalSerialDevice(target.name.toLocal8Bit().toStdString()).c_str());
    case KvTargetKind::Usb:
        return QStringLiteral("dev ")
               + QString::fromLocal8Bit(kvCanonicalUsbDevice(target.name.toLocal8Bit().toStdString()).c_str());
    }
    return QString();
}

}  // namespace

bool kvFindRepeatedTarget(const QList<KvTarget>& targets, QString* error)
{
    // Maps a key to the index of the first target that had it, so the complaint can quote the
    // earlier one. True means a repeat was found and *error is set; the search stops at the first.
    QHash<QString, int> firstOf;
    firstOf.reserve(targets.size());
    for (int i = 0; i < targets.size(); ++i) {
        const auto first = firstOf.constFind(sameTargetKey(targets.at(i)));
        if (first == firstOf.constEnd()) {
            firstOf.insert(sameTargetKey(targets.at(i)), i);
            continue;
        }
        const KvTarget& earlier = targets.at(first.value());
        *error = QStringLiteral("the same printer is named twice: %1 %2 and %3 %4")
                     .arg(earlier.kindName(), earlier.label(), targets.at(i).kindName(), targets.at(i).label());
        return true;
    }
    return false;
}

namespace {

// Stores text in a record field, or says which field refused it.
template <std::size_t N>
bool fillField(char (&field)[N], const char* fieldName, const QString& text, KvPortFieldRefusal* refusal)
{
    // The limit applies to these encoded bytes, not to characters: in a UTF-8 locale "ü" takes
    // two.
    const QByteArray bytes = text.toLocal8Bit();
    if (kvSetField(field, bytes))
        return true;
    if (refusal) {
        refusal->field = QLatin1String(fieldName);
        refusal->bytes = bytes.size();
        refusal->most = static_cast<int>(N - 1);
    }
    return false;
}

bool fillNetRecord(const KvTarget& target, KvIOPortConfiguration* port, KvPortFieldRefusal* refusal)
{
    port->type = PortNet;
    port->net_port = target.netPort;
    // The heard address replaces the name only in net_ip; label() below still uses the name.
    const QString& address = target.heardAddress.isEmpty() ? target.name : target.heardAddress;
    // The && stops at the first field that refuses, so refusal describes that one. Without
    // namedAsTyped the record's name stays the zeros the caller put there.
    return fillField(port->net_ip, "net_ip", address, refusal)
           && (!target.namedAsTyped || fillField(port->name, "name", target.label(), refusal));
}

}  // namespace

bool kvTargetPortRecord(const KvTarget& target, int32_t startBaud, KvIOPortConfiguration* port,
                        QString* error, KvPortFieldRefusal* refusal)
{
    // Cleared first because each case fills only the fields of its own kind.
    std::memset(port, 0, sizeof *port);
    bool fits = true;
    QString complaint;
    switch (target.kind) {
    case KvTargetKind::Com:
        // The window's serial record: 8 data bits, no parity, one stop bit.
        port->type = PortCom;
        port->com_baudrate = startBaud;
        port->com_databits = 8;
        fits = fillField(port->com_name, "com_name", target.name, refusal)
               && fillField(port->name, "name", target.name, refusal);
        complaint = QStringLiteral("port name too long: ") + target.name;
        break;
    case KvTargetKind::Usb:
        port->type = PortUsb;
        fits = fillField(port->usb_path, "usb_path", target.name, refusal)
               && fillField(port->name, "name", target.name, refusal);
        complaint = QStringLiteral("device path too long: ") + target.name;
        break;
    case KvTargetKind::Net:
        fits = fillNetRecord(target, port, refusal);
        complaint = QStringLiteral("printer address too long: ") + target.name;
        break;
    }
    if (fits)
        return true;
    *error = complaint;
    std::memset(port, 0, sizeof *port);  // a refused record selects no channel at all
    return false;
}

bool kvIsUnusableAddress(const KvTarget& target, QString* why)
{
    if (target.kind != KvTargetKind::Net)
        return false;
    const QByteArray text = target.name.toLocal8Bit();
    std::string address;
    std::string reason;
    // The order matters: a name that needs the system resolver returns false before the address is
    // tried, as nothing can be said of it yet. Only text that fails without a lookup counts as
    // unusable.
    if (kvNeedsSystemResolver(text.constData()) || kvResolvePrinterAddress(text.constData(), &address, &reason))
        return false;
    *why = QString::fromLocal8Bit(reason.c_str());
    return true;
}

QList<KvTarget> kvTargetsFromSearch(const QStringList& addresses, uint16_t netPort)
{
    QList<KvTarget> targets;
    for (const QString& address : addresses) {
        KvTarget target;
        target.kind = KvTargetKind::Net;
        target.name = address;
        target.netPort = netPort;
        // Kind and port are the same throughout, so the address text alone decides: A, B, A gives
        // A, B.
        if (!targets.contains(target))
            targets << target;
    }
    return targets;
}

QString kvTargetFileName(const KvTarget& target)
{
    QString name = target.label();
    for (QChar& c : name) {
        const bool plain = c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-');
        if (!plain)
            c = QLatin1Char('_');
    }
    // "/dev/ttyUSB0" reads better as "dev_ttyUSB0" than "_dev_ttyUSB0"; a
    // leading dot would hide the file.
    while (name.startsWith(QLatin1Char('_')) || name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name + QStringLiteral(".bin");
}
