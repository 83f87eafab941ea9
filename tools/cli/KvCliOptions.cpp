#include "KvCliOptions.h"

#include "KvFontName.h"
#include "KvNumberText.h"
#include "KvRequestDefaults.h"

#include "KvAddressResolver.h"
#include "KvProtoFrame.h"

#include <QFileInfo>
#include <QMap>

#include <cstring>
#include <limits>
#include <string>

namespace {

const char* const kUsage =
    "Usage: corvane-cli PORT [PROTOCOL] COMMAND [ARGS]\n"
    "       corvane-cli PORT... | --targets FILE | --found [LINE] [PROTOCOL] COMMAND [ARGS]\n"
    "PORT, one printer (or several: line mode below):\n"
    "  --net ADDRESS[:PORT]        UDP printer (IPv4 address or name); port 5100\n"
    "                              when omitted\n"
    "  --com NAME                  serial port: ttyUSB0 (under /dev) or a device path\n"
    "  --usb PATH                  USB printer device path, e.g. /dev/usb/lp0\n"
    "  --start-baud N              serial start rate, default 9600\n"
    "  --update-baud N             serial update rate, default 115200\n"
    "PROTOCOL:\n"
    "  --head FF|AF                default FF\n"
    "  --window N                  window count, default 1 (0 means 1, at most 65535)\n"
    "  --packet-size N             default 256 (kept within 256..65535); update and\n"
    "                              fonts take at most 65495 with --net, where a\n"
    "                              packet travels in one datagram\n"
    "  --retries N                 attempts per exchange, default 20\n"
    "  --reply-timeout MS          default ((window x packet size) / 256 + 10) x 100\n"
    "COMMANDS:\n"
    "  test\n"
    "  boot\n"
    "  read ADDRESS LENGTH [--cmd CODE] [-o FILE]   CODE default 0x2C; -o - writes\n"
    "                              the raw bytes to standard output (./- is a file)\n"
    "  update FILE\n"
    "  fonts [--cmd CODE] FILE...  address from the \"(HEX)\" file-name prefix; CODE default 0x2D\n"
    "  search [--timeout MS]       network printers, no PORT: a line per printer\n"
    "                              answering (LOCAL-ADDRESS MAC ADDRESS NAME,\n"
    "                              tab-separated); MS default 3000\n"
    "  ports                       serial ports (com NAME) and USB printers (usb PATH),\n"
    "                              one a line, a tab and the device's description\n"
    "                              after the name where the system knows it\n"
    "OUTPUT:\n"
    "  --json                      JSON lines on standard output instead: one object\n"
    "                              per message, progress step, printer or port, then\n"
    "                              the result\n"
    "  --quiet                     on standard error only the final line of a failure\n"
    "                              and the errors; results still go to standard output\n"
    "  --trace                     every packet sent and received on standard error\n"
    "                              (not for search and ports, which send no packets\n"
    "                              to a printer's port)\n"
    "  --log FILE                  appends the operation's record to FILE, one JSON\n"
    "                              line (time, operation, port, printer, files with\n"
    "                              their SHA-256, result, reason); not for search\n"
    "                              and ports\n"
    "LINE MODE (many printers at once, each with its own result):\n"
    "  --net, --com and --usb   may be repeated and mixed\n"
    "  --targets FILE              one \"net ADDRESS[:PORT]\", \"com NAME\" or \"usb PATH\"\n"
    "                              a line; # starts a comment. A pipe or FIFO is\n"
    "                              read to its end; - reads standard input\n"
    "  --found [--timeout MS]      every printer that answers a search (MS default\n"
    "                              3000); none answering: exit status 1\n"
    "  --jobs N                    at most N printers at once (default: at most 64\n"
    "                              serial and USB printers and at most 16 network\n"
    "                              printers)\n"
    "  --retry-failed N            runs a failed printer again, up to N times\n"
    "  --no-identify               no identification (test exchange) before read,\n"
    "                              update and fonts\n"
    "  read needs -o DIRECTORY: one file per printer, named after it. Any of these\n"
    "  options, or more than one printer, selects line mode. On a terminal a table\n"
    "  shows every printer; otherwise each message is prefixed with [PRINTER].\n"
    "  --json adds \"target\" to every object, a result per printer, then a summary.\n"
    "  Exit status 0 only when every printer succeeded.\n"
    "OTHER:\n"
    "  --help, -h                  this text\n"
    "  --version                   the program's version\n"
    "  --                          every argument after it is no option, e.g. a\n"
    "                              file name that starts with -\n"
    "Numbers accept 0x hexadecimal, leading-0 octal and decimal. Messages go to\n"
    "standard error; standard output carries only results (read's dump, search,\n"
    "ports, --json). Exit status: 0 done, 1 the operation failed or was cancelled\n"
    "(Ctrl-C), 2 usage error.\n";

// The most a byte array can hold; the engine refuses longer reads.
constexpr uint64_t kMaxReadLength = static_cast<uint64_t>(std::numeric_limits<int>::max()) - 4096;

// A search lasts at most an hour.
constexpr uint64_t kMaxSearchTimeoutMs = 3600000;

// Beyond these a line run is a mistake rather than a plan.
constexpr uint64_t kMaxJobs = 1024;
constexpr uint64_t kMaxRetryFailed = 100;

struct OptionSpec {
    const char* name;
    const char* commands;  // nullptr: any command; otherwise the commands it belongs to
    bool flag;             // takes no value
};

// The commands that talk to one printer through a port.
const char* const kOperations = " test boot read update fonts ";

const OptionSpec kOptions[] = {
    {"--net", kOperations, false},         {"--com", kOperations, false},
    {"--usb", kOperations, false},         {"--start-baud", kOperations, false},
    {"--update-baud", kOperations, false}, {"--head", kOperations, false},
    {"--window", kOperations, false},      {"--packet-size", kOperations, false},
    {"--retries", kOperations, false},     {"--reply-timeout", kOperations, false},
    {"--cmd", " read fonts ", false},      {"-o", " read ", false},
    {"--timeout", nullptr, false},         {"--json", nullptr, true},
    {"--quiet", nullptr, true},
    {"--trace", kOperations, true},        {"--log", kOperations, false},
    {"--targets", kOperations, false},     {"--found", kOperations, true},
    {"--jobs", kOperations, false},        {"--retry-failed", kOperations, false},
    {"--no-identify", kOperations, true},
};

// The options that name a printer; each may be given many times.
bool isPortOption(const QString& name)
{
    return name == QLatin1String("--net") || name == QLatin1String("--com") || name == QLatin1String("--usb");
}

// The options that make a run a line run even with one printer.
const char* const kLineOptions[] = {"--targets", "--found", "--jobs", "--retry-failed", "--no-identify"};

const OptionSpec* findOption(const QString& name)
{
    for (const OptionSpec& spec : kOptions)
        if (name == QLatin1String(spec.name))
            return &spec;
    return nullptr;
}

struct Arguments {
    QMap<QString, QString> options;  // the last of each port option among them
    QList<QPair<QString, QString>> ports;  // every port option, in order
    QStringList words;  // the command, then its arguments
};

KvCliParse splitArguments(const QStringList& args, Arguments* out, QString* error)
{
    bool optionsEnded = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // "-5" is a (bad) number for the command to refuse, not an option.
        const bool looksNegative = arg.size() > 1 && arg.at(1).isDigit();
        if (optionsEnded || !arg.startsWith('-') || arg.size() == 1 || looksNegative) {
            out->words << arg;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h")
            return KvCliParse::Help;
        if (arg == "--version")
            return KvCliParse::Version;
        const int equals = arg.startsWith("--") ? arg.indexOf('=') : -1;
        const QString name = equals < 0 ? arg : arg.left(equals);
        const OptionSpec* spec = findOption(name);
        if (!spec) {
            *error = "unknown option " + name;
            return KvCliParse::UsageError;
        }
        if (spec->flag && equals >= 0) {
            *error = name + " takes no value";
            return KvCliParse::UsageError;
        }
        if (!spec->flag && equals < 0 && i + 1 >= args.size()) {
            *error = name + " needs a value";
            return KvCliParse::UsageError;
        }
        if (out->options.contains(name) && !isPortOption(name)) {
            *error = name + " given twice";
            return KvCliParse::UsageError;
        }
        if (spec->flag)
            out->options.insert(name, QString());
        else
            out->options.insert(name, equals < 0 ? args.at(++i) : arg.mid(equals + 1));
        if (isPortOption(name))
            out->ports.append({name, out->options.value(name)});
    }
    return KvCliParse::Run;
}

bool optionsFitCommand(const Arguments& a, const QString& command, QString* error)
{
    if (a.options.contains("--timeout") && command != "search" && !a.options.contains("--found")) {
        *error = "--timeout belongs to the command search and to --found";
        return false;
    }
    for (auto it = a.options.cbegin(); it != a.options.cend(); ++it) {
        const OptionSpec* spec = findOption(it.key());
        if (spec->commands && !QString::fromLatin1(spec->commands).contains(' ' + command + ' ')) {
            *error = it.key() + " does not belong to the command " + command;
            return false;
        }
    }
    return true;
}

// Only an update and a font download send packets of the chosen size, which
// a network printer takes in one datagram.
bool packetsFitPrinters(const KvCliRequest& r, QString* error)
{
    const bool sendsPackets = r.command == KvCliCommand::Update || r.command == KvCliCommand::Fonts;
    bool reachesNetwork = r.port.type == PortNet || r.found;
    for (const KvLineTarget& target : r.targets)
        reachesNetwork = reachesNetwork || target.kind == KvTargetKind::Net;
    if (!sendsPackets || !reachesNetwork || r.proto.pktsize <= kMostUdpPacketSize)
        return true;
    *error = QString("--packet-size: at most %1 with --net, where a packet travels in one datagram")
                 .arg(kMostUdpPacketSize);
    return false;
}

// The checks of a line run that need every named printer.
bool checkEveryTarget(KvCliRequest* r, QString* error)
{
    if (r->targets.isEmpty() && !r->found) {
        *error = "--targets: the file names no printer";
        return false;
    }
    return !kvFindRepeatedTarget(r->targets, error) && packetsFitPrinters(*r, error);
}

class Builder {
public:
    Builder(const Arguments& arguments, KvCliRequest* request, QString* error)
        : a(arguments), r(request), error(error)
    {
    }

    bool build();

private:
    bool fail(const QString& message)
    {
        *error = message;
        return false;
    }
    QString option(const char* name, const QString& fallback) const
    {
        return a.options.value(name, fallback);
    }
    bool number(const char* name, const QString& text, uint64_t max, uint64_t* value)
    {
        if (kvParseNumberText(text, max, value))
            return true;
        return fail(QString("%1: not a number from 0 to %2: %3").arg(name).arg(max).arg(text));
    }
    bool buildSearch();
    bool isLineRun() const;
    bool buildLineTargets();
    bool addPortOption(const QString& option, const QString& value);
    bool buildLineOptions();
    bool buildSearchTimeout();
    bool buildPort();
    bool buildComPort(int32_t startBaud);
    bool buildUsbPort();
    bool buildNetPort();
    bool buildProtocol();
    bool packetsFitPort();
    bool buildCommand(const QString& command, const QStringList& args);
    bool buildRead(const QStringList& args);
    bool useStandardOutputForRead();
    bool buildFonts(const QStringList& args);

    const Arguments& a;
    KvCliRequest* r;
    QString* error;
};

bool Builder::build()
{
    if (a.words.isEmpty())
        return fail("no command given");
    const QString command = a.words.first();
    r->json = a.options.contains("--json");
    r->trace = a.options.contains("--trace");
    r->quiet = a.options.contains("--quiet");
    r->logFile = a.options.value("--log");
    if (a.options.contains("--log") && r->logFile.isEmpty())
        return fail("--log: no file given");
    static const QStringList known = {"test", "boot", "read", "update", "fonts", "search", "ports"};
    if (!known.contains(command))
        return fail("unknown command " + command);
    if (!optionsFitCommand(a, command, error))
        return false;
    if (command == "ports") {
        r->command = KvCliCommand::Ports;
        return a.words.size() == 1 || fail("ports takes no arguments");
    }
    if (command == "search")
        return buildSearch();
    if (isLineRun()) {
        r->lineMode = true;
        // With a targets file these wait for its printers.
        return buildLineTargets() && buildLineOptions() && buildProtocol() && buildCommand(command, a.words.mid(1))
               && (!r->targetsFile.isEmpty() || checkEveryTarget(r, error));
    }
    return buildPort() && buildProtocol() && buildCommand(command, a.words.mid(1)) && packetsFitPort();
}

bool Builder::isLineRun() const
{
    if (a.ports.size() > 1)
        return true;
    for (const char* option : kLineOptions)
        if (a.options.contains(option))
            return true;
    return false;
}

bool Builder::addPortOption(const QString& option, const QString& value)
{
    KvLineTarget target;
    if (option == "--net") {
        QString why;
        if (!kvParseNetTarget(value, &target, &why))
            return fail("--net: " + why);
    } else {
        if (value.isEmpty())
            return fail(option + (option == "--com" ? ": no port name given" : ": no device path given"));
        target.kind = option == "--com" ? KvTargetKind::Com : KvTargetKind::Usb;
        target.name = value;
    }
    r->targets.append(target);
    return true;
}

bool Builder::buildLineTargets()
{
    for (const auto& port : a.ports)
        if (!addPortOption(port.first, port.second))
            return false;
    if (a.options.contains("--targets")) {
        r->targetsFile = a.options.value("--targets");
        if (r->targetsFile.isEmpty())
            return fail("--targets: no file given");
    }
    r->found = a.options.contains("--found");
    if (r->found && !buildSearchTimeout())
        return false;
    if (r->targets.isEmpty() && !r->found && r->targetsFile.isEmpty())
        return fail("no port given: use --net, --com, --usb, --targets or --found");
    return true;
}

bool Builder::buildLineOptions()
{
    uint64_t startBaud = 0, updateBaud = 0, jobs = 0, retries = 0;
    if (!number("--start-baud", option("--start-baud", "9600"), std::numeric_limits<int32_t>::max(), &startBaud)
        || !number("--update-baud", option("--update-baud", "115200"), std::numeric_limits<int32_t>::max(), &updateBaud)
        || !number("--jobs", option("--jobs", "0"), kMaxJobs, &jobs)
        || !number("--retry-failed", option("--retry-failed", "0"), kMaxRetryFailed, &retries))
        return false;
    if (startBaud == 0)
        return fail("--start-baud: at least 1");
    if (a.options.contains("--jobs") && jobs == 0)
        return fail("--jobs: at least 1");
    r->startBaud = static_cast<int32_t>(startBaud);
    r->proto.baudrate = static_cast<int32_t>(updateBaud);
    r->jobs = static_cast<int>(jobs);
    r->retryFailed = static_cast<int>(retries);
    r->identify = !a.options.contains("--no-identify");
    return true;
}

bool Builder::buildSearch()
{
    r->command = KvCliCommand::Search;
    if (a.words.size() != 1)
        return fail("search takes no arguments");
    return buildSearchTimeout();
}

bool Builder::buildSearchTimeout()
{
    uint64_t timeout = kCliSearchTimeoutMs;
    if (a.options.contains("--timeout")
        && !number("--timeout", a.options.value("--timeout"), kMaxSearchTimeoutMs, &timeout))
        return false;
    if (timeout == 0)
        return fail("--timeout: at least 1 ms");
    r->searchTimeoutMs = static_cast<uint32_t>(timeout);
    return true;
}

bool Builder::buildPort()
{
    std::memset(&r->port, 0, sizeof r->port);
    // More than one printer makes a line run, which does not come here.
    if (a.ports.isEmpty())
        return fail("no port given: use --net ADDRESS[:PORT], --com NAME or --usb PATH");
    // Serial rates are checked even though only a serial port uses them.
    uint64_t startBaud = 0, updateBaud = 0;
    if (!number("--start-baud", option("--start-baud", "9600"), std::numeric_limits<int32_t>::max(), &startBaud)
        || !number("--update-baud", option("--update-baud", "115200"), std::numeric_limits<int32_t>::max(), &updateBaud))
        return false;
    r->proto.baudrate = static_cast<int32_t>(updateBaud);
    if (a.options.contains("--com"))
        return buildComPort(static_cast<int32_t>(startBaud));
    if (a.options.contains("--usb"))
        return buildUsbPort();
    return buildNetPort();
}

bool Builder::buildComPort(int32_t startBaud)
{
    // The window's serial record: 8 data bits, no parity, one stop bit.
    const QString name = a.options.value("--com");
    if (name.isEmpty())
        return fail("--com: no port name given");
    if (startBaud <= 0)
        return fail("--start-baud: at least 1");
    if (!kvSetField(r->port.com_name, name) || !kvSetField(r->port.name, name))
        return fail("--com: port name too long: " + name);
    r->port.type = PortCom;
    r->port.com_baudrate = startBaud;
    r->port.com_databits = 8;
    r->port.com_parity = 0;
    r->port.com_stopbits = 0;
    return true;
}

bool Builder::buildUsbPort()
{
    const QString path = a.options.value("--usb");
    if (path.isEmpty())
        return fail("--usb: no device path given");
    if (!kvSetField(r->port.usb_path, path) || !kvSetField(r->port.name, path))
        return fail("--usb: device path too long: " + path);
    r->port.type = PortUsb;
    return true;
}

bool Builder::buildNetPort()
{
    const QString net = a.options.value("--net");
    // "::1" and "[::1]:5100" would otherwise split at their last colon.
    if (net.startsWith('[') || net.count(':') > 1)
        return fail("--net: IPv6 is not supported: " + net);
    const int colon = net.lastIndexOf(':');
    r->address = colon < 0 ? net : net.left(colon);
    uint64_t port = kvDefaultPrinterPort;
    if (colon >= 0 && (!kvParseNumberText(net.mid(colon + 1), 0xFFFF, &port) || port == 0))
        return fail("--net: not a port from 1 to 65535: " + net.mid(colon + 1));
    if (r->address.isEmpty())
        return fail("--net: no address given");
    r->port.type = PortNet;
    r->port.net_port = static_cast<int32_t>(port);
    return true;
}

bool Builder::buildProtocol()
{
    const QString head = option("--head", "FF").toUpper();
    if (head != "FF" && head != "AF")
        return fail("--head: FF or AF, not " + option("--head", ""));
    uint64_t packetSize = 0, windowCount = 0, retries = 0, replyTimeout = 0;
    if (!number("--packet-size", option("--packet-size", QString::number(kvDefaultPacketSize)), std::numeric_limits<uint64_t>::max(), &packetSize)
        || !number("--window", option("--window", "1"), kvMostWindowPackets, &windowCount)
        || !number("--retries", option("--retries", QString::number(kvDefaultRetries)), std::numeric_limits<uint32_t>::max(), &retries))
        return false;
    if (retries == 0)
        return fail("--retries: at least 1 attempt");
    if (a.options.contains("--reply-timeout")) {
        if (!number("--reply-timeout", a.options.value("--reply-timeout"), std::numeric_limits<uint32_t>::max(),
                    &replyTimeout))
            return false;
        if (replyTimeout == 0)
            return fail("--reply-timeout: at least 1 ms");
    }
    KvProtocolChoices choices;
    choices.afHead = head == "AF";
    choices.packetSize = static_cast<uint32_t>(std::min<uint64_t>(packetSize, 0xFFFFFFFFu));
    choices.windowCount = static_cast<uint32_t>(windowCount);
    choices.retries = static_cast<uint32_t>(retries);
    choices.replyTimeoutMs = static_cast<uint32_t>(replyTimeout);
    choices.updateBaudrate = r->proto.baudrate;
    choices.portType = static_cast<KvPortType>(r->port.type);
    r->protocol = choices;
    r->proto = kvProtocolRecord(choices);
    return true;
}

bool Builder::packetsFitPort()
{
    return packetsFitPrinters(*r, error);
}

bool Builder::buildCommand(const QString& command, const QStringList& args)
{
    const auto expectArgs = [&](int count, const char* names) {
        if (args.size() == count)
            return true;
        return fail(QString("%1 takes %2").arg(command, names));
    };
    if (command == "test") {
        r->command = KvCliCommand::Test;
        return expectArgs(0, "no arguments");
    }
    if (command == "boot") {
        r->command = KvCliCommand::Boot;
        return expectArgs(0, "no arguments");
    }
    if (command == "read")
        return expectArgs(2, "ADDRESS LENGTH") && buildRead(args);
    if (command == "update") {
        r->command = KvCliCommand::Update;
        r->update = kvUpdateRequest(args.value(0));
        return expectArgs(1, "one FILE");
    }
    if (command == "fonts")
        return buildFonts(args);
    return fail("unknown command " + command);
}

bool Builder::buildRead(const QStringList& args)
{
    r->command = KvCliCommand::Read;
    uint64_t address = 0, length = 0, cmd = kvReadCommand;
    if (!number("ADDRESS", args.at(0), 0xFFFFFFFFu, &address) || !number("LENGTH", args.at(1), kMaxReadLength, &length)
        || (a.options.contains("--cmd") && !number("--cmd", a.options.value("--cmd"), 0xFFFF, &cmd)))
        return false;
    r->read.cmd = static_cast<uint16_t>(cmd);
    r->read.para = static_cast<uint32_t>(address);
    r->read.data_length = static_cast<uint32_t>(length);
    r->outputFile = a.options.value("-o");
    if (r->outputFile == QLatin1String("-"))
        return useStandardOutputForRead();
    if (r->lineMode && r->outputFile.isEmpty())
        return fail("read with many printers needs -o DIRECTORY, for one file per printer");
    if (a.options.contains("-o") && r->outputFile.isEmpty())
        return fail("-o needs a file name");
    return true;
}

bool Builder::useStandardOutputForRead()
{
    if (r->lineMode)
        return fail("-o - is one printer's bytes on standard output; with many printers -o names a DIRECTORY");
    if (r->json)
        return fail("-o - writes the raw bytes to standard output, where --json writes its objects: choose one");
    r->outputFile.clear();
    r->outputToStandardOutput = true;
    return true;
}

bool Builder::buildFonts(const QStringList& args)
{
    r->command = KvCliCommand::Fonts;
    uint64_t cmd = kvFontCommand;
    if (a.options.contains("--cmd") && !number("--cmd", a.options.value("--cmd"), 0xFFFF, &cmd))
        return false;
    if (args.isEmpty())
        return fail("fonts takes at least one FILE");
    for (const QString& file : args) {
        KvDownloadFontParameters entry;
        entry.cmd = static_cast<uint16_t>(cmd);
        entry.filename = file;
        // Address 0 is the boot area: a name without an address is refused
        // rather than sent there.
        if (!kvFontAddressFromFileName(file, &entry.para))
            return fail("no \"(HEX)\" address at the start of the file name " + QFileInfo(file).fileName());
        r->fonts.append(entry);
    }
    return true;
}

}  // namespace

QString kvCliUsage()
{
    return kUsage;
}

bool kvCliResolveAddress(KvCliRequest* request, QString* error)
{
    if (request->port.type != PortNet)
        return true;
    std::string dotted;
    std::string why;
    if (!kvResolvePrinterAddress(request->address.toLocal8Bit().constData(), &dotted, &why)) {
        *error = QString::fromLocal8Bit(why.c_str());
        return false;
    }
    const QByteArray name = QByteArray::fromStdString(dotted) + ':' + QByteArray::number(request->port.net_port);
    if (!kvSetField(request->port.net_ip, QByteArray::fromStdString(dotted)) || !kvSetField(request->port.name, name)) {
        *error = "printer address too long: " + request->address;
        return false;
    }
    return true;
}

bool kvCliAddTargetsText(KvCliRequest* request, const QByteArray& text, QString* error)
{
    QString why;
    if (!kvParseTargetsText(text, kvTargetsSourceName(request->targetsFile), &request->targets, &why)) {
        *error = "--targets: " + why;
        return false;
    }
    return checkEveryTarget(request, error);
}

KvCliParse kvCliParseArguments(const QStringList& args, KvCliRequest* request, QString* error)
{
    Arguments arguments;
    const KvCliParse split = splitArguments(args, &arguments, error);
    if (split != KvCliParse::Run)
        return split;
    return Builder(arguments, request, error).build() ? KvCliParse::Run : KvCliParse::UsageError;
}

QString kvCliCommandName(KvCliCommand command)
{
    switch (command) {
    case KvCliCommand::Test:
        return QStringLiteral("test");
    case KvCliCommand::Boot:
        return QStringLiteral("boot");
    case KvCliCommand::Read:
        return QStringLiteral("read");
    case KvCliCommand::Update:
        return QStringLiteral("update");
    case KvCliCommand::Fonts:
        return QStringLiteral("fonts");
    case KvCliCommand::Search:
        return QStringLiteral("search");
    case KvCliCommand::Ports:
        return QStringLiteral("ports");
    }
    return QString();
}

KvOperation kvCliOperation(KvCliCommand command)
{
    switch (command) {
    case KvCliCommand::Boot:
        return KvOperation::Boot;
    case KvCliCommand::Read:
        return KvOperation::Read;
    case KvCliCommand::Update:
        return KvOperation::Update;
    case KvCliCommand::Fonts:
        return KvOperation::Fonts;
    default:
        return KvOperation::Test;
    }
}
