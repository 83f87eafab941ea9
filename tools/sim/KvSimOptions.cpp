/*
 * Turns the command line into one set of options shared by all simulated printers, and derives
 * each printer's own set from it. kvSimParseOptions takes out the list options given without a
 * list, lets QCommandLineParser split the rest, then checks and converts the values group by
 * group; the first failure stops it with a message in *error. The order matters: the UDP port is
 * known before --count is checked, and the count before any option that names a printer.
 * kvSimPrinterOptions later applies the per-printer overrides and numbering, and the dump folders
 * are made from its result.
 */
#include "KvSimOptions.h"

#include "KvNumberText.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <random>

namespace {

// Written by hand, since addOptions registers the options without descriptions. A changed option,
// default or limit has to be changed here too.
const char* const kUsage =
    "Usage: corvane-printer-sim [options]\n"
    "Plays a printer of the Corvane packet protocol, for tests and for trying\n"
    "Corvane without hardware.\n"
    "\n"
    "Link:\n"
    "  --udp [ADDR:]PORT     listen for UDP datagrams (default 127.0.0.1:5100;\n"
    "                        port 0 picks a free one); prints \"listening ADDR:PORT\"\n"
    "  --pty PATH            a serial line instead: a pseudo-terminal whose other\n"
    "                        side is reached through the symbolic link PATH;\n"
    "                        prints \"listening PATH\"\n"
    "  --baud N              the line's rate at power-on (default 9600); bytes sent\n"
    "                        at another rate arrive as garbage, 0x2B switches it\n"
    "                        until the printer restarts (after an update's finish)\n"
    "  --pace                bytes take as long as the line rate says\n"
    "Printers:\n"
    "  --count N             plays N printers at once (1 to 64, default 1), each\n"
    "                        with its own memory, dumps and state. Printer K (0\n"
    "                        to N-1) listens on UDP PORT+K (port 0: each picks a\n"
    "                        free one) or behind the link PATHK, writes its dumps\n"
    "                        to DIR/K and its log to FILE.K, answers the search\n"
    "                        as NAME-(K+1) (an empty NAME stays empty) with the\n"
    "                        MAC's last byte plus K (modulo 256), and draws its\n"
    "                        faults from the seed plus K; every printer starts\n"
    "                        from the same --memory. One \"listening\" line per\n"
    "                        printer, in order, once all of them listen\n"
    "Printer:\n"
    "  --id TEXT             identification text (default CorvaneSim)\n"
    "  --id-of K=TEXT        printer K's own identification in place of --id\n"
    "                        (repeatable; K from 0 to N-1 of --count)\n"
    "  --packet-size N       adds \"PaketSize:N\" to the identification\n"
    "  --memory-size N       memory size (default 1 MiB, at most 256 MiB)\n"
    "  --memory FILE         memory content (padded with 0xFF to --memory-size)\n"
    "  --dump-dir DIR        writes firmware-N.bin at each update finish and\n"
    "                        memory.bin after memory writes (200 ms quiet, and at exit)\n"
    "  --boot-window MS      answers \"a\" bytes with \"a\" for MS after start\n"
    "  --checksum            drops received frames with a wrong check byte\n"
    "Updates (an update is completed by a finish request after a start request):\n"
    "  --restart-ms MS       the restart after a completed update takes MS (default\n"
    "                        0): once the finish is answered the printer answers\n"
    "                        nothing for MS; frames meanwhile are logged as\n"
    "                        drop-restarting\n"
    "  --refuse-image[=LIST] takes the whole update and restarts, but comes back\n"
    "                        with its old identification\n"
    "  --never-return[=LIST] never answers again after a completed update (frames\n"
    "                        are logged as drop-gone) until SIGUSR1, which brings\n"
    "                        it back with its old identification\n"
    "  --corrupt-writes[=LIST]\n"
    "                        acknowledges every memory write but stores the last\n"
    "                        byte of its data inverted (bitwise NOT)\n"
    "                        LIST: printers of --count, such as 0,3 (default:\n"
    "                        every printer)\n"
    "  An image containing \"CORVANE-SIM-ID:\" followed by a text makes that text\n"
    "  the identification after the update's restart (\"PaketSize:N\" is still\n"
    "  added). The text ends at the first line feed, carriage return or zero byte\n"
    "  and takes at most 127 bytes after the marker; spaces around it are dropped\n"
    "  and an empty text names nothing. Without the marker the identification\n"
    "  stays as it was.\n"
    "Faults:\n"
    "  --drop P              loses each received chunk and each reply with chance P\n"
    "  --duplicate P         sends a reply twice with chance P\n"
    "  --reorder             sends the replies of a burst in shuffled order\n"
    "  --delay MS            sends every reply MS later (to the microsecond:\n"
    "                        0.5 is a LAN's half a millisecond)\n"
    "  --corrupt P           flips one byte of a reply with chance P\n"
    "  --silent              never answers\n"
    "  --silent-after N      answers N times (a frame, or a run of \"a\"), then\n"
    "                        never again\n"
    "  --silent-printer K    --silent and --silent-after apply to printer K only\n"
    "  --seed N              seed of the fault decisions (default: random)\n"
    "Network search:\n"
    "  --discovery           also answers search queries on UDP port 3289 (all\n"
    "                        addresses) with the 184-byte reply\n"
    "  --name NAME           printer name in that reply (default: empty)\n"
    "  --mac MAC             MAC address in that reply (default 00-1B-2C-3D-4E-5F)\n"
    "                        The reply has no field for a port: the printers of\n"
    "                        --count are told apart by name and MAC only\n"
    "Other:\n"
    "  --log FILE            one line per frame received and sent; \"recv\" lines\n"
    "                        are the frames the printer took: image data has\n"
    "                        command 0x002E, a memory write any command but\n"
    "                        0x0020, 0x002B, 0x002E and 0x002F with a length\n"
    "                        above 0\n"
    "  --help, -h            this text\n"
    "  --version             the program's version\n"
    "SIGUSR1 restarts every printer as a power cycle would: its memory stays, an\n"
    "update it was taking is lost (image data without a new start request is\n"
    "refused), replies not yet sent are lost and the line is back at --baud.\n"
    "Reads without data answer 256 bytes from the address (0xFF past the end of\n"
    "memory); writes outside memory are not acknowledged.\n";

constexpr qulonglong kSimMaxDelayMs = 0x7FFFFFFF;

// Milliseconds with up to three decimals, as microseconds.
bool parseDelay(const QString& text, std::chrono::microseconds* delay)
{
    // Group 1 holds the whole milliseconds, group 2 the optional decimals. Ten digits at most keep
    // the conversion below from overflowing before the range check.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,10})(?:\\.(\\d{1,3}))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return false;
    const qulonglong ms = match.captured(1).toULongLong();
    if (ms > kSimMaxDelayMs)
        return false;
    // Padding on the right turns the decimals into microseconds: "0.5" gives "500", so 500, and
    // "1.05" gives "050", so 1000 + 50 = 1050. Without decimals the padded text is "000".
    const qulonglong fraction = match.captured(2).leftJustified(3, '0').toULongLong();
    *delay = std::chrono::microseconds(ms * 1000 + fraction);
    return true;
}

bool parseChance(const QString& text, double* value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!ok || !(v >= 0.0 && v <= 1.0))
        return false;
    *value = v;
    return true;
}

// Couples the command line parser with the place for the error text. Its methods return true for
// an option that was not given and leave *value alone, so the caller's initial value serves as the
// default; false means that *error has been set.
struct Parser {
    QCommandLineParser parser;
    QString* error;

    // Accepts 0 to max; a caller that cannot take 0 has to refuse it itself. In the message the
    // user's text is filled in last, so that a "%1" within it is not taken for a placeholder.
    bool number(const char* name, uint64_t max, uint64_t* value)
    {
        if (!parser.isSet(name))
            return true;
        if (kvParseNumberText(parser.value(name), max, value))
            return true;
        *error = QString("--%1: not a number from 0 to %2: %3").arg(name).arg(max).arg(parser.value(name));
        return false;
    }

    bool delay(const char* name, std::chrono::microseconds* value)
    {
        if (!parser.isSet(name) || parseDelay(parser.value(name), value))
            return true;
        *error = QString("--%1: not a time in milliseconds from 0 to %2, with at most three decimals: %3")
                     .arg(name)
                     .arg(kSimMaxDelayMs)
                     .arg(parser.value(name));
        return false;
    }

    // Both texts go into one arg call, which replaces the placeholders in a single pass and leaves
    // a percent sign in the user's text as it is.
    bool probability(const char* name, double* value)
    {
        if (!parser.isSet(name) || parseChance(parser.value(name), value))
            return true;
        *error = QString("--%1: not a probability from 0 to 1: %2").arg(name, parser.value(name));
        return false;
    }
};

// Read twice: addOptions registers these names, and takeOutBareListOptions uses them to know which
// options own the following argument. An option with a value that is missing here would be unknown
// to the parser.
const char* const kValueOptions[] = {
    "count", "udp", "pty", "baud", "id", "id-of", "packet-size", "memory-size", "memory", "dump-dir",
    "boot-window", "restart-ms", "drop", "duplicate", "delay", "corrupt", "silent-after", "silent-printer",
    "seed", "log", "name", "mac"};
const char* const kFlagOptions[] = {"checksum", "reorder", "silent", "pace", "discovery", "help", "version"};
// Options that name printers of --count with "=LIST", or every printer
// without it.
const char* const kPrinterListOptions[] = {"refuse-image", "never-return", "corrupt-writes"};

// The non-empty value name is what makes the parser expect a value; flags are registered without
// one.
void addOptions(QCommandLineParser& parser)
{
    for (const char* name : kValueOptions)
        parser.addOption(QCommandLineOption(name, QString(), "value"));
    for (const char* name : kPrinterListOptions)
        parser.addOption(QCommandLineOption(name, QString(), "list"));
    for (const char* name : kFlagOptions)
        parser.addOption(QCommandLineOption(name));
}

// Whether arg is "--NAME" of one of the names.
template <size_t N>
bool namesOneOf(const QString& arg, const char* const (&names)[N])
{
    // The whole rest of the argument must equal a name, so "--never-return" matches but
    // "--never-return=0,3" does not and stays for the parser.
    return arg.startsWith("--")
        && std::any_of(std::begin(names), std::end(names), [&](const char* name) { return arg.mid(2) == name; });
}

// QCommandLineParser has no option whose value may be left out: a printer
// list option without "=LIST" is taken out of the command line before it
// parses, and its name put in *everyPrinter. The value of the option before
// it ("--id --never-return") is left alone, as the parser would take it.
QStringList takeOutBareListOptions(QStringList args, QStringList* everyPrinter)
{
    // Starts after the program name and stops at "--", behind which everything is positional.
    // Removing an entry moves the next one to index i, so i stays put in that case.
    for (int i = 1; i < args.size() && args[i] != "--";) {
        // Steps over the option and its value together: in "--id --never-return --never-return"
        // the first "--never-return" is the identification and only the second is taken out.
        // "--id=TEXT" does not match and counts as one argument.
        if (namesOneOf(args[i], kValueOptions))
            i += 2;
        else if (namesOneOf(args[i], kPrinterListOptions))
            *everyPrinter << args.takeAt(i).mid(2);
        else
            ++i;
    }
    return args;
}

// Fills *memory from the file, or with the test pattern when no path is given. size counts only if
// sizeGiven is set; otherwise a file keeps its own length and the pattern gets the default size.
bool loadMemory(const QString& path, uint64_t size, bool sizeGiven, QByteArray* memory, QString* error)
{
    if (path.isEmpty()) {
        *memory = kvSimPatternMemory(static_cast<uint32_t>(sizeGiven ? size : kSimDefaultMemorySize));
        return true;
    }
    QFile file(path);
    // The size is checked before reading, so an oversized file is never loaded. An open file in
    // this branch means that the size was the reason, which the message then adds.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kSimMaxMemorySize) {
        *error = "--memory: cannot read " + path + (file.isOpen() ? " (larger than 256 MiB)" : "");
        return false;
    }
    *memory = file.readAll();
    // A given size wins over the file's length: with size 5 a 3-byte file gets two bytes of 0xFF
    // behind it, with size 2 it loses its last byte.
    if (sizeGiven) {
        // The old length is needed after the resize, because resize leaves the added bytes
        // uninitialized and they must be filled from there on.
        const int loaded = memory->size();
        memory->resize(static_cast<int>(size));
        if (memory->size() > loaded)
            std::fill(memory->begin() + loaded, memory->end(), static_cast<char>(0xFF));  // erased flash
    }
    return true;
}

// --discovery, --name, --mac: answering the network search.
bool parseDiscoveryOptions(const QCommandLineParser& parser, KvSimDiscoveryOptions* discovery, QString* error)
{
    discovery->enabled = parser.isSet("discovery");
    discovery->name = parser.value("name").toUtf8();
    if (parser.isSet("mac") && !KvSimDiscoveryResponder::parseMac(parser.value("mac").toStdString(), &discovery->mac)) {
        *error = "--mac: expected six hexadecimal pairs such as 00-1B-2C-3D-4E-5F: " + parser.value("mac");
        return false;
    }
    // Tests whether the options were given, not their values, so even an empty --name is refused
    // without --discovery instead of being ignored.
    if ((parser.isSet("name") || parser.isSet("mac")) && !discovery->enabled) {
        *error = "--name and --mac belong to --discovery";
        return false;
    }
    return true;
}

// --count, and the UDP ports it takes from --udp's on.
bool parseCount(Parser& p, KvSimOptions* options)
{
    if (p.parser.isSet("count")) {
        uint64_t count = 0;
        // The number parser only has an upper bound, so zero is refused separately. Later code
        // relies on a count of at least 1 when it computes count - 1.
        if (!kvParseNumberText(p.parser.value("count"), kSimMaxPrinters, &count) || count == 0) {
            *p.error = QString("--count: not a number from 1 to %1: %2").arg(kSimMaxPrinters).arg(p.parser.value("count"));
            return false;
        }
        options->count = static_cast<int>(count);
    }
    // Computed as int so that the sum can pass 65535 without wrapping: port 65530 with 6 printers
    // ends at 65535 and is accepted, with 10 it ends at 65539 and is refused. Port 0 is exempt, as
    // each printer then picks a free port.
    const int lastPort = options->udpPort + options->count - 1;
    if (options->udpPort != 0 && lastPort > 65535) {
        *p.error = QString("--udp: %1 printers from port %2 on need ports up to %3, past 65535")
                       .arg(options->count)
                       .arg(options->udpPort)
                       .arg(lastPort);
        return false;
    }
    return true;
}

QString outsideThePrinters(const char* option, int count, const QString& given)
{
    return QString("--%1: printers are numbered 0 to %2: %3").arg(option).arg(count - 1).arg(given);
}

// K of --id-of and of the printer lists: one of the printers of --count.
bool parsePrinterNumber(const QString& text, int count, int* printer)
{
    // count must be at least 1, or the unsigned bound would wrap to a huge number. *printer is
    // written only on success.
    uint64_t value = 0;
    if (!kvParseNumberText(text, static_cast<uint64_t>(count - 1), &value))
        return false;
    *printer = static_cast<int>(value);
    return true;
}

// --id-of K=TEXT, repeatable: printers with an identification of their own.
bool parseOwnIdentifications(Parser& p, KvSimOptions* options)
{
    for (const QString& entry : p.parser.values("id-of")) {
        // Splits at the first equals sign, so the text may contain more of them: "2=A=B" names
        // printer 2 "A=B". "2=" gives it an empty identification.
        const int equals = entry.indexOf('=');
        if (equals < 0) {
            *p.error = "--id-of: expected K=TEXT: " + entry;
            return false;
        }
        int printer = 0;
        if (!parsePrinterNumber(entry.left(equals), options->count, &printer)) {
            *p.error = outsideThePrinters("id-of", options->count, entry.left(equals));
            return false;
        }
        // A later entry for the same printer replaces the earlier one.
        options->identificationOf[printer] = entry.mid(equals + 1).toUtf8();
    }
    return true;
}

// --refuse-image[=LIST], --never-return[=LIST], --corrupt-writes[=LIST];
// everyPrinter names those given without a list.
bool parsePrinterLists(Parser& p, const QStringList& everyPrinter, KvSimOptions* options)
{
    // Pairs each option name with the set it fills, so that all three options share the same
    // parsing and error text.
    const std::pair<const char*, std::bitset<kSimMaxPrinters>*> lists[] = {
        {"refuse-image", &options->refuseImage},
        {"never-return", &options->neverReturn},
        {"corrupt-writes", &options->corruptWrites}};
    for (const auto& [name, printers] : lists) {
        // Sets the bits past --count as well; they have no effect, since kvSimPrinterOptions is
        // asked only for printers below the count.
        if (everyPrinter.contains(name))
            printers->set();
        // An option may be given several times and its lists add up: "--never-return=0
        // --never-return=2,3" marks printers 0, 2 and 3. A bare option among them still marks
        // every printer.
        for (const QString& list : p.parser.values(name)) {
            for (const QString& item : list.split(',')) {
                int printer = 0;
                if (!parsePrinterNumber(item, options->count, &printer)) {
                    *p.error = QString("--%1: expected printer numbers from 0 to %2 such as 0,3: %3")
                                   .arg(name)
                                   .arg(options->count - 1)
                                   .arg(list);
                    return false;
                }
                printers->set(static_cast<size_t>(printer));
            }
        }
    }
    return true;
}

// --silent-after, and --silent-printer for it and --silent.
bool parseSilence(Parser& p, KvSimOptions* options)
{
    uint64_t after = 0, printer = 0;
    // This bound on the printer number is only a coarse one; the comparison with the actual count
    // follows below.
    if (!p.number("silent-after", 0x7FFFFFFF, &after) || !p.number("silent-printer", kSimMaxPrinters, &printer))
        return false;
    options->faults.silent = p.parser.isSet("silent");
    // -1 stands for no limit, which keeps it apart from a given 0, where not even one reply goes
    // out.
    options->faults.silentAfter = p.parser.isSet("silent-after") ? static_cast<int>(after) : -1;
    if (!p.parser.isSet("silent-printer"))
        return true;
    // Without either kind of silence the printer number would have no effect, so the combination
    // is refused rather than ignored.
    if (!options->faults.silent && options->faults.silentAfter < 0) {
        *p.error = "--silent-printer belongs to --silent or --silent-after";
        return false;
    }
    if (printer >= static_cast<uint64_t>(options->count)) {
        *p.error = outsideThePrinters("silent-printer", options->count, p.parser.value("silent-printer"));
        return false;
    }
    options->silentPrinter = static_cast<int>(printer);
    return true;
}

// Creates the folder of each printer, parents included; one that already exists is no error. On
// failure, folders made for earlier printers remain.
bool makeDumpFolders(const KvSimOptions& options, QString* error)
{
    for (int printer = 0; printer < options.count; ++printer) {
        // Takes the path from kvSimPrinterOptions so that the folder is the one the printer will
        // write to: DIR itself for a single printer, DIR/0 to DIR/2 for three.
        const QString dir = kvSimPrinterOptions(options, printer).printer.dumpDir;
        if (!dir.isEmpty() && !QDir().mkpath(dir)) {
            *error = "--dump-dir: cannot create " + dir;
            return false;
        }
    }
    return true;
}

// --pty, --baud, --pace: the serial port; --udp and --pty exclude each other.
bool parseSerialOptions(Parser& p, KvSimSerialOptions* serial)
{
    if (p.parser.isSet("pty") && p.parser.isSet("udp")) {
        *p.error = "--pty and --udp exclude each other";
        return false;
    }
    // An empty linkPath means that there is no serial link, as kvSimPrinterOptions reads it, so an
    // empty path must not pass as a given one.
    if (p.parser.isSet("pty") && p.parser.value("pty").isEmpty()) {
        *p.error = "--pty: no path given";
        return false;
    }
    // Starts from the preset rate, which number leaves in place when --baud is absent.
    uint64_t baud = serial->baudRate;
    if (!p.number("baud", 4000000, &baud))
        return false;
    if (baud == 0) {
        *p.error = "--baud: at least 1";
        return false;
    }
    serial->linkPath = p.parser.value("pty");
    serial->baudRate = static_cast<uint32_t>(baud);
    serial->pace = p.parser.isSet("pace");
    return true;
}

}  // namespace

QString kvSimUsage()
{
    return kUsage;
}

// Works on a copy and leaves the shared options alone. printer must be from 0 to count - 1, since
// the bitsets are indexed without a check. Pass the shared options, not an earlier result: a
// second pass would add the number to ports, paths and names again.
KvSimOptions kvSimPrinterOptions(const KvSimOptions& options, int printer)
{
    KvSimOptions own = options;
    const auto identification = options.identificationOf.find(printer);
    if (identification != options.identificationOf.end())
        own.printer.identification = identification->second;
    const auto bit = static_cast<size_t>(printer);
    own.printer.refuseImage = options.refuseImage[bit];
    own.printer.neverReturn = options.neverReturn[bit];
    own.printer.corruptWrites = options.corruptWrites[bit];
    // With a chosen silent printer the others lose both kinds of silence; a negative silentPrinter
    // leaves the setting to all of them.
    if (options.silentPrinter >= 0 && printer != options.silentPrinter) {
        own.faults.silent = false;
        own.faults.silentAfter = -1;
    }
    // A single printer keeps its port, paths, name, MAC and seed exactly as given. The overrides
    // above come before this return because they apply to it too.
    if (options.count <= 1)
        return own;
    const QString number = QString::number(printer);
    // Printer 2 of --udp 5100 gets port 5102. Port 0 must stay 0, or the later printers would ask
    // for the fixed ports 1, 2 and so on.
    if (options.udpPort != 0)
        own.udpPort = static_cast<uint16_t>(options.udpPort + printer);
    if (!options.serial.linkPath.isEmpty())
        own.serial.linkPath = options.serial.linkPath + number;
    if (!options.printer.dumpDir.isEmpty())
        own.printer.dumpDir = QDir(options.printer.dumpDir).filePath(number);
    if (!options.logPath.isEmpty())
        own.logPath = options.logPath + '.' + number;
    // Named from 1, as people count printers; a printer without a name is
    // listed by its address, as one alone would be.
    if (!options.discovery.name.isEmpty())
        own.discovery.name = options.discovery.name + '-' + QByteArray::number(printer + 1);
    // Only the last byte changes, without a carry into the one before: 5F becomes 61 for printer
    // 2, and FF becomes 00 for printer 1.
    own.discovery.mac[5] = static_cast<uint8_t>(options.discovery.mac[5] + printer);
    // Gives each printer its own sequence of faults that still repeats with the same --seed; the
    // unsigned sum wraps past 0xFFFFFFFF.
    own.faults.seed = options.faults.seed + static_cast<uint32_t>(printer);
    return own;
}

// Fills memory with bytes that depend only on their address, so a reader can compute what any
// address should hold.
QByteArray kvSimPatternMemory(uint32_t size)
{
    QByteArray memory(static_cast<int>(size), '\0');
    // The product wraps at 32 bits and its top byte is stored: address 0 gives 00, address 1 gives
    // 9E (from 9E3779B1) and address 2 gives 3C (from 3C6EF362).
    for (uint32_t a = 0; a < size; ++a)
        memory[static_cast<int>(a)] = static_cast<char>((a * 2654435761u) >> 24);
    return memory;
}

// Reads "PORT" or "A.B.C.D:PORT", with the address in host order, first octet highest. Host names
// are refused. *ip and *port are written only when the whole text is valid.
bool kvSimParseUdpAddress(const QString& text, uint32_t* ip, uint16_t* port)
{
    // Without a colon this is -1, so the port text below starts at index 0 and is the whole
    // argument.
    const int colon = text.lastIndexOf(':');
    const QString portText = text.mid(colon + 1);
    uint64_t portValue = 0;
    if (!kvParseNumberText(portText, 65535, &portValue))
        return false;
    uint32_t address = 0x7F000001;
    if (colon >= 0) {
        const QStringList octets = text.left(colon).split('.');
        if (octets.size() != 4)
            return false;
        address = 0;
        for (const QString& octet : octets) {
            bool ok = false;
            const uint value = octet.toUInt(&ok, 10);
            if (!ok || value > 255 || octet.isEmpty())
                return false;
            address = (address << 8) | value;
        }
    }
    *ip = address;
    *port = static_cast<uint16_t>(portValue);
    return true;
}

// Fills *options step by step, so after a false return it may be partly set and only *error is
// meaningful. Options not given mostly keep the values *options came with, so it should be passed
// in with its defaults.
bool kvSimParseOptions(const QStringList& args, KvSimOptions* options, QString* error)
{
    Parser p{{}, error};
    addOptions(p.parser);
    QStringList everyPrinter;
    // parse reports errors by its return value, whereas process would print them and end the
    // program.
    if (!p.parser.parse(takeOutBareListOptions(args, &everyPrinter))) {
        *error = p.parser.errorText();
        return false;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        *error = "unexpected argument: " + p.parser.positionalArguments().first();
        return false;
    }
    // Only noted for the caller; the rest of the command line is still checked, so a wrong value
    // fails even next to --help.
    options->help = p.parser.isSet("help");
    options->version = p.parser.isSet("version");
    if (p.parser.isSet("udp") && !kvSimParseUdpAddress(p.parser.value("udp"), &options->udpIp, &options->udpPort)) {
        *error = "--udp: expected [ADDR:]PORT with a dotted IPv4 address: " + p.parser.value("udp");
        return false;
    }
    // parseCount adds the count to the UDP port, so --udp has to be read before this. The printer
    // numbers further down are in turn checked against the count set here.
    if (!parseSerialOptions(p, &options->serial) || !parseCount(p, options))
        return false;
    KvSimPrinterConfig& printer = options->printer;
    // Asks whether the option was given, so that an empty --id clears the identification while a
    // missing one keeps the default.
    if (p.parser.isSet("id"))
        printer.identification = p.parser.value("id").toUtf8();
    if (!parseOwnIdentifications(p, options) || !parsePrinterLists(p, everyPrinter, options))
        return false;
    // These zeros are the values of options not given, as number leaves them untouched.
    uint64_t packetSize = 0, memorySize = 0, bootWindow = 0, restart = 0, seed = 0;
    // The limits match the types the values are cast to below: 0x7FFFFFFF fits an int and
    // 0xFFFFFFFF a uint32_t.
    if (!p.number("packet-size", 0xFFFFFFFFu, &packetSize) || !p.number("memory-size", kSimMaxMemorySize, &memorySize)
        || !p.number("boot-window", 0x7FFFFFFF, &bootWindow) || !p.number("restart-ms", 0x7FFFFFFF, &restart)
        || !p.number("seed", 0xFFFFFFFFu, &seed))
        return false;
    printer.packetSize = static_cast<uint32_t>(packetSize);
    printer.bootWindowMs = static_cast<int>(bootWindow);
    printer.restartMs = static_cast<int>(restart);
    printer.verifyChecks = p.parser.isSet("checksum");
    printer.dumpDir = p.parser.value("dump-dir");
    if (!loadMemory(p.parser.value("memory"), memorySize, p.parser.isSet("memory-size"), &printer.memory, error))
        return false;

    KvSimFaults& faults = options->faults;
    if (!p.probability("drop", &faults.drop) || !p.probability("duplicate", &faults.duplicate)
        || !p.probability("corrupt", &faults.corrupt))
        return false;
    faults.reorder = p.parser.isSet("reorder");
    if (!parseSilence(p, options))
        return false;
    if (!p.delay("delay", &faults.delay))
        return false;
    options->seedGiven = p.parser.isSet("seed");
    // Drawn once for the whole run; kvSimPrinterOptions derives the seeds of the single printers
    // from it. seedGiven keeps a random seed distinguishable from a chosen one.
    faults.seed = options->seedGiven ? static_cast<uint32_t>(seed) : std::random_device()();
    options->logPath = p.parser.value("log");
    // Last: a command line refused leaves no folders behind.
    return parseDiscoveryOptions(p.parser, &options->discovery, error) && makeDumpFolders(*options, error);
}
