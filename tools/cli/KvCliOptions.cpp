/*
 * Turns the program's arguments into a checked KvCliRequest, with one table of rows behind both
 * the usage text and the option rules. kvCliParseArguments() works in a fixed order:
 * checkSpelling() refuses what the usage does not spell, readArguments() has QCommandLineParser
 * split the rest into options and words, and Builder turns those into the request's fields. A step
 * that finds a mistake puts its words in *error and ends the parse. With a targets file, the
 * checks that need all the printers wait until kvCliAddTargetsText() is given the file's bytes.
 */
#include "KvCliOptions.h"

#include "KvFontName.h"
#include "KvNumberText.h"
#include "KvRequestDefaults.h"

#include "KvAddressResolver.h"
#include "KvProtoFrame.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <cstring>
#include <limits>
#include <string>

namespace {

// The most a byte array can hold; the engine refuses longer reads.
constexpr uint64_t kMaxReadLength = static_cast<uint64_t>(std::numeric_limits<int>::max()) - 4096;

// A search lasts at most an hour.
constexpr uint64_t kMaxSearchTimeoutMs = 3600000;

// Beyond these a line run is a mistake rather than a plan.
constexpr uint64_t kMaxJobs = 1024;
constexpr uint64_t kMaxRetryFailed = 100;
// A printer that needs more than a day to restart is not coming back.
constexpr uint64_t kMaxRestartTimeoutSeconds = 86400;

// The commands that talk to one printer through a port.
const char* const kOperations = " test boot read update fonts apply ";

// Bits, combined with | in a row's traits; 0 is a plain flag that may be given once and changes
// nothing about the kind of run.
enum OptionTraits : unsigned {
    TakesValue = 1,
    NamesPrinter = 2,    // --net, --com, --usb: may be given many times, in any mix
    SelectsLineRun = 4,  // makes a run a line run even with one printer
    EndsParsing = 8,     // --help and --version: the run is only this
};

// One row of the usage text. A row with an option is also the option's
// entry for the parser; a row without one is a heading, a command or text.
struct UsageRow {
    const char* option;     // as typed: "--net", "-o"; nullptr: no option
    const char* valueName;  // the value the usage names; nullptr: a flag
    unsigned traits;
    // Each name needs a blank on both sides, as in " read fonts ", because optionsFitCommand()
    // searches for the command with its blanks. Without the outer ones the first or last command
    // would not be found.
    const char* commands;   // nullptr: any command; otherwise the commands it belongs to
    const char* shown;      // left column when it is not the option and its value
    const char* help;       // right column, its rows split by '\n'; nullptr: no row of its own
};

// A heading or text, printed as it stands.
constexpr UsageRow text(const char* lines)
{
    return {nullptr, nullptr, 0, nullptr, lines, nullptr};
}
// A command (or --) and what it does.
constexpr UsageRow entry(const char* shown, const char* help = "")
{
    // The default help is empty, not null: usageText() then prints the indented left column alone,
    // whereas a null help would make it print the text as it stands.
    return {nullptr, nullptr, 0, nullptr, shown, help};
}
// An option with a value that its command's row describes.
constexpr UsageRow unlisted(const char* option, const char* commands)
{
    // The null help keeps the row out of the usage, while the parser and the spelling check still
    // learn the option from it. "VALUE" is never printed; it only tells the parser that a value
    // follows.
    return {option, "VALUE", TakesValue, commands, nullptr, nullptr};
}

// The usage prints the rows in this order, and findOption() takes the first row with a matching
// name, so a name belongs in one row. A new row makes an option accepted everywhere before
// Builder, which still has to read it, or the option is taken and has no effect.
const UsageRow kUsageRows[] = {
    text("Usage: corvane-cli PORT [PROTOCOL] COMMAND [ARGS]\n"
         "       corvane-cli PORT... | --targets FILE | --found [LINE] [PROTOCOL] COMMAND [ARGS]"),
    text("PORT, one printer (or several: line mode below):"),
    {"--net", "ADDRESS[:PORT]", TakesValue | NamesPrinter, kOperations, nullptr,
     "UDP printer (IPv4 address or name); port 5100\nwhen omitted"},
    {"--com", "NAME", TakesValue | NamesPrinter, kOperations, nullptr,
     "serial port: ttyUSB0 (under /dev) or a device path"},
    {"--usb", "PATH", TakesValue | NamesPrinter, kOperations, nullptr, "USB printer device path, e.g. /dev/usb/lp0"},
    {"--start-baud", "N", TakesValue, kOperations, nullptr, "serial start rate, default 9600"},
    {"--update-baud", "N", TakesValue, kOperations, nullptr, "serial update rate, default 115200"},
    text("PROTOCOL:"),
    {"--head", "FF|AF", TakesValue, kOperations, nullptr, "default FF"},
    {"--window", "N", TakesValue, kOperations, nullptr, "window count, default 1 (0 means 1, at most 65535)"},
    {"--packet-size", "N", TakesValue, kOperations, nullptr,
     "default 256 (kept within 256..65535); update and\n"
     "fonts take at most 65495 with --net, where a\n"
     "packet travels in one datagram"},
    {"--retries", "N", TakesValue, kOperations, nullptr, "attempts per exchange, default 20"},
    {"--reply-timeout", "MS", TakesValue, kOperations, nullptr, "default ((window x packet size) / 256 + 10) x 100"},
    text("COMMANDS:"),
    entry("test"),
    entry("boot"),
    // Wider than the left column: its description starts further right.
    text("  read ADDRESS LENGTH [--cmd CODE] [-o FILE]   CODE default 0x2C; -o - writes\n"
         "                              the raw bytes to standard output (./- is a file)"),
    unlisted("--cmd", " read fonts "),
    unlisted("-o", " read "),
    entry("update FILE"),
    entry("fonts [--cmd CODE] FILE...", "address from the \"(HEX)\" file-name prefix; CODE default 0x2D"),
    entry("apply MANIFEST",
          "a firmware package: its image and fonts go only\n"
          "to a printer of its models whose version differs;\n"
          "an image is confirmed after the printer restarts"),
    {"--check", nullptr, 0, " apply ", "  --check", "says what apply would do; writes nothing"},
    {"--force", nullptr, 0, " apply ", "  --force", "writes even where the version is there"},
    {"--allow-older", nullptr, 0, " apply ", "  --allow-older", "writes over a newer version"},
    {"--verify-fonts", nullptr, 0, " apply ", "  --verify-fonts", "reads the fonts back and compares them"},
    {"--restart-timeout", "SECONDS", TakesValue, " apply ", "  --restart-timeout SECONDS",
     "waits this long for the restart, default 60"},
    entry("package make --version V --model M [--model M]... [--image FILE]\n"
          "               [--font ADDRESS FILE]... [--name NAME] -o MANIFEST"),
    entry("package check MANIFEST",
          "checks a package's files and shows what it is;\n"
          "package comes first, with no other option"),
    entry("search [--timeout MS]",
          "network printers, no PORT: a line per printer\n"
          "answering (LOCAL-ADDRESS MAC ADDRESS NAME,\n"
          "tab-separated); MS default 3000"),
    // Checked on its own: it belongs to search and to --found.
    unlisted("--timeout", nullptr),
    entry("ports",
          "serial ports (com NAME) and USB printers (usb PATH),\n"
          "one a line, a tab and the device's description\n"
          "after the name where the system knows it"),
    text("OUTPUT:"),
    {"--json", nullptr, 0, nullptr, nullptr,
     "JSON lines on standard output instead: one object\n"
     "per message, progress step, printer or port, then\n"
     "the result"},
    {"--quiet", nullptr, 0, nullptr, nullptr,
     "on standard error only the final line of a failure\n"
     "and the errors; results still go to standard output"},
    {"--trace", nullptr, 0, kOperations, nullptr,
     "every packet sent and received on standard error\n"
     "(not for search and ports, which send no packets\n"
     "to a printer's port)"},
    {"--log", "FILE", TakesValue, kOperations, nullptr,
     "appends the operation's record to FILE, one JSON\n"
     "line (time, operation, port, printer, files with\n"
     "their SHA-256, result, reason); not for search\n"
     "and ports"},
    text("LINE MODE (many printers at once, each with its own result):\n"
         "  --net, --com and --usb   may be repeated and mixed"),
    {"--targets", "FILE", TakesValue | SelectsLineRun, kOperations, nullptr,
     "one \"net ADDRESS[:PORT]\", \"com NAME\" or \"usb PATH\"\n"
     "a line; # starts a comment. A pipe or FIFO is\n"
     "read to its end; - reads standard input"},
    {"--found", nullptr, SelectsLineRun, kOperations, "--found [--timeout MS]",
     "every printer that answers a search (MS default\n"
     "3000); none answering: exit status 1"},
    {"--jobs", "N", TakesValue | SelectsLineRun, kOperations, nullptr,
     "at most N printers at once (default: at most 64\n"
     "serial and USB printers and at most 16 network\n"
     "printers)"},
    {"--retry-failed", "N", TakesValue | SelectsLineRun, kOperations, nullptr,
     "runs a failed printer again, up to N times"},
    {"--no-identify", nullptr, SelectsLineRun, kOperations, nullptr,
     "no identification (test exchange) before read,\n"
     "update and fonts"},
    text("  read needs -o DIRECTORY: one file per printer, named after it. Any of these\n"
         "  options, or more than one printer, selects line mode. On a terminal a table\n"
         "  shows every printer; otherwise each message is prefixed with [PRINTER].\n"
         "  --json adds \"target\" to every object, a result per printer, then a summary.\n"
         "  Exit status 0 only when every printer succeeded (for apply: was verified,\n"
         "  unchanged or written)."),
    text("OTHER:"),
    {"--help", nullptr, EndsParsing, nullptr, "--help, -h", "this text"},
    {"-h", nullptr, EndsParsing, nullptr, nullptr, nullptr},
    {"--version", nullptr, EndsParsing, nullptr, nullptr, "the program's version"},
    entry("--",
          "every argument after it is no option, e.g. a\n"
          "file name that starts with -"),
    text("Numbers accept 0x hexadecimal, leading-0 octal and decimal. Messages go to\n"
         "standard error; standard output carries only results (read's dump, search,\n"
         "ports, --json). Exit status: 0 done, 1 the operation failed, was refused or\n"
         "was cancelled (Ctrl-C), 2 usage error or a package that does not check."),
};

// Where the right column of the usage starts.
constexpr int kHelpColumn = 30;

QString usageText()
{
    QString usage;
    for (const UsageRow& row : kUsageRows) {
        // Null and empty help differ: null means the row has no left and right columns, empty
        // means it has a left column only.
        if (!row.help) {
            // Text as it stands, or an option described with its command.
            if (!row.option)
                usage += QLatin1String(row.shown) + '\n';
            continue;
        }
        // A row's own shown text wins; otherwise the column is built from the option and its
        // value, such as "--net ADDRESS[:PORT]".
        QString left = row.shown ? QString::fromLatin1(row.shown) : QString::fromLatin1(row.option);
        if (!row.shown && row.valueName)
            left += ' ' + QLatin1String(row.valueName);
        if (!*row.help) {
            usage += QStringLiteral("  ") + left + '\n';
            continue;
        }
        // The left column is padded to 26, which with two blanks on either side makes 30, the
        // column where further help rows start. "--net ADDRESS[:PORT]" has 20 characters and gets
        // 6 more blanks; a left column over 26 is not cut but pushes its first help row to the
        // right.
        const QStringList help = QString::fromLatin1(row.help).split('\n');
        // Two blanks before the left column and at least two after it.
        usage += QStringLiteral("  ") + left.leftJustified(kHelpColumn - 4) + QStringLiteral("  ") + help.first();
        usage += '\n';
        for (const QString& more : help.mid(1))
            usage += QString(kHelpColumn, ' ') + more + '\n';
    }
    return usage;
}

// The option a row is for, as typed; nullptr for --help, -h, --version and
// every name this command line does not know.
const UsageRow* findOption(const QString& typed)
{
    for (const UsageRow& row : kUsageRows)
        if (row.option && !(row.traits & EndsParsing) && typed == QLatin1String(row.option))
            return &row;
    return nullptr;
}

bool isPortOption(const QString& typed)
{
    const UsageRow* row = findOption(typed);
    return row && (row->traits & NamesPrinter);
}

// QCommandLineParser's name for an option: without its dashes.
QString parserName(const char* option)
{
    // "--net" becomes "net" and "-o" becomes "o": the second character tells how many dashes to
    // drop.
    return QString::fromLatin1(option + (option[1] == '-' ? 2 : 1));
}

// An argument that is no option: "-" and "-5" among them ("-5" is a bad
// number for the command to refuse).
bool isWord(const QString& arg)
{
    // An empty argument counts as a word too, since it starts with no dash. The size is tested
    // before the second character is read, because a lone "-" has none.
    return !arg.startsWith('-') || arg.size() == 1 || arg.at(1).isDigit();
}

// What QCommandLineParser would take that this command line has always
// refused, checked argument by argument before it reads them: names only as
// the usage spells them (not -net, --o, -ox or -o=x), the first mistake is
// the one named, and --help and --version win over whatever follows them.
KvCliParse checkSpelling(const QStringList& args, QString* error)
{
    QSet<QString> given;
    // Argument 0 is the program's own name.
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (isWord(arg))
            continue;
        // Everything after "--" is a word and needs no check; a mistake before it has already been
        // returned.
        if (arg == QLatin1String("--"))
            return KvCliParse::Run;
        // Only an exact match counts, so "--help=x" goes on to be an unknown option. A "--help"
        // that stands where another option's value belongs is stepped over as that value and never
        // gets here.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return KvCliParse::Help;
        if (arg == QLatin1String("--version"))
            return KvCliParse::Version;
        // Only long options may carry their value after "=", and the first "=" splits: "--log=a=b"
        // has the name "--log". For "-o=x" the whole argument stays the name, which matches no row
        // and is refused.
        const int equals = arg.startsWith(QLatin1String("--")) ? arg.indexOf('=') : -1;
        const QString name = equals < 0 ? arg : arg.left(equals);
        const UsageRow* row = findOption(name);
        if (!row) {
            *error = "unknown option " + name;
            return KvCliParse::UsageError;
        }
        // With no "=", the test below moves i on to the value, so the loop does not take the value
        // for an option of its own. "--log=" passes with an empty value, which Builder refuses
        // later with a message that fits the option.
        const bool takesValue = row->traits & TakesValue;
        if (!takesValue && equals >= 0) {
            *error = name + " takes no value";
            return KvCliParse::UsageError;
        }
        // The value is the next argument, whatever it looks like.
        if (takesValue && equals < 0 && ++i >= args.size()) {
            *error = name + " needs a value";
            return KvCliParse::UsageError;
        }
        // Only the port options may come again. For the others the map in Arguments would keep
        // just the last value and silently drop the first.
        if (given.contains(name) && !(row->traits & NamesPrinter)) {
            *error = name + " given twice";
            return KvCliParse::UsageError;
        }
        given.insert(name);
    }
    return KvCliParse::Run;
}

// QCommandLineParser reads "-5" as an option: such words go to it marked,
// and so does a word that happens to start with the mark, so that removing
// one mark gives every word back.
const QChar kWordMark(0x1);

QString markWord(const QString& arg)
{
    // "-5" goes to the parser as the mark followed by "-5", which no longer starts with a dash and
    // so stays a word. A lone "-" needs no mark.
    const bool looksLikeOption = arg.size() > 1 && arg.at(0) == '-' && arg.at(1).isDigit();
    return looksLikeOption || arg.startsWith(kWordMark) ? kWordMark + arg : arg;
}

QString unmarkWord(const QString& arg)
{
    return arg.startsWith(kWordMark) ? arg.mid(1) : arg;
}

// The keys keep their dashes ("--net", "-o") so that they can be looked up in the usage's rows.
// After "--net A --com X --net B" the map holds B for "--net", while ports holds all three in that
// order.
struct Arguments {
    QMap<QString, QString> options;  // by the name as typed; the last of each port option among them
    QList<QPair<QString, QString>> ports;  // every port option, in order
    QStringList words;  // the command, then its arguments
};

// The arguments checkSpelling() let through, read by QCommandLineParser
// with the options of the usage's rows.
bool readArguments(const QStringList& args, Arguments* out, QString* error)
{
    QCommandLineParser parser;
    // "-o" is then read as the whole name "o"; in the parser's default mode, letters after a
    // single dash are a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // From the parser's name back to the name with its dashes, the form in which the rest of the
    // code looks options up.
    QMap<QString, const char*> typedNames;
    for (const UsageRow& row : kUsageRows) {
        if (!row.option || (row.traits & EndsParsing))
            continue;
        const QString name = parserName(row.option);
        typedNames.insert(name, row.option);
        // An empty value name makes the option a flag for QCommandLineOption.
        parser.addOption(QCommandLineOption(name, QString(), (row.traits & TakesValue) ? row.valueName : QString()));
    }
    QStringList marked;
    for (const QString& arg : args)
        marked << markWord(arg);
    if (!parser.parse(marked)) {
        *error = parser.errorText();  // not reached: checkSpelling refuses first
        return false;
    }
    // Each name's values come in order; optionNames() says how they interleave.
    QMap<QString, int> valuesTaken;
    // For "--net A --com X --net B" the names come as net, com, net and the values of net as A, B.
    // The counter per name picks A the first time and B the second, which restores the typed order
    // across the kinds of port.
    for (const QString& name : parser.optionNames()) {
        const QString typed = QLatin1String(typedNames.value(name));
        // A flag has no values, so value() gives an empty string; the flag still enters the map,
        // where contains() is the test for it.
        const QString value = unmarkWord(parser.values(name).value(valuesTaken[name]++));
        out->options.insert(typed, value);
        if (isPortOption(typed))
            out->ports.append({typed, value});
    }
    for (const QString& word : parser.positionalArguments())
        out->words << unmarkWord(word);
    return true;
}

bool optionsFitCommand(const Arguments& a, const QString& command, QString* error)
{
    // The row of --timeout names no commands, so the loop below would let it through with any; its
    // rule depends on another option and is checked here.
    if (a.options.contains("--timeout") && command != "search" && !a.options.contains("--found")) {
        *error = "--timeout belongs to the command search and to --found";
        return false;
    }
    // The map is sorted by name, so with several misplaced options the message names the first in
    // that order, not the first typed.
    for (auto it = a.options.cbegin(); it != a.options.cend(); ++it) {
        // Never null here: readArguments() takes its keys from the rows that findOption()
        // searches.
        const UsageRow* row = findOption(it.key());
        if (row->commands && !QString::fromLatin1(row->commands).contains(' ' + command + ' ')) {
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
    const bool sendsPackets = r.command == KvCliCommand::Update || r.command == KvCliCommand::Fonts
                             || r.command == KvCliCommand::Apply;
    // A search adds only network printers, so --found counts as one even before any has answered.
    bool reachesNetwork = r.found;
    for (const KvTarget& target : r.targets)
        reachesNetwork = reachesNetwork || target.kind == KvTargetKind::Net;
    // Reads the packet size from the finished protocol record and also needs the command, so both
    // must be built before this is called.
    if (!sendsPackets || !reachesNetwork || r.proto.pktsize <= kMostUdpPacketSize)
        return true;
    *error = QString("--packet-size: at most %1 with --net, where a packet travels in one datagram")
                 .arg(kMostUdpPacketSize);
    return false;
}

// The checks of a line run that need every named printer.
bool checkEveryTarget(KvCliRequest* r, QString* error)
{
    // Without --found an empty list can only come from the targets file, because
    // buildLineTargets() refuses a request with no source of printers at all.
    if (r->targets.isEmpty() && !r->found) {
        *error = "--targets: the file names no printer";
        return false;
    }
    // kvFindRepeatedTarget() gives true when a printer is named twice, which refuses the run.
    // Printers that a search adds later are compared with the list by the runner, which skips the
    // ones already there.
    return !kvFindRepeatedTarget(r->targets, error) && packetsFitPrinters(*r, error);
}

// Fills the caller's request piece by piece. It keeps a reference and two pointers to the caller's
// objects, so it must not outlive them. Its steps return false with the words in *error, and they
// are chained with && so that the first mistake ends the build. They also lean on each other: the
// port or line options come before the protocol, and the protocol before the packet check.
class Builder {
public:
    Builder(const Arguments& arguments, KvCliRequest* request, QString* error)
        : a(arguments), r(request), error(error)
    {
    }

    bool build();

private:
    // Returns false so that a step can report and stop in one statement.
    bool fail(const QString& message)
    {
        *error = message;
        return false;
    }
    // The fallback stands in only for an option that was not given; "--head=" gives an empty text
    // and not the default.
    QString option(const char* name, const QString& fallback) const
    {
        return a.options.value(name, fallback);
    }
    // The range starts at 0 for every number, so a caller that needs at least 1 must test for it
    // afterwards. max must fit the type the caller then casts to, or the cast would cut the value.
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
    bool buildProtocol();
    bool packetsFitPort();
    bool buildCommand(const QString& command, const QStringList& args);
    bool buildRead(const QStringList& args);
    bool useStandardOutputForRead();
    bool buildFonts(const QStringList& args);
    bool buildApply(const QString& manifest);

    const Arguments& a;
    KvCliRequest* r;
    QString* error;
};

bool Builder::build()
{
    // Options alone, such as "--json", leave no word to be the command.
    if (a.words.isEmpty())
        return fail("no command given");
    const QString command = a.words.first();
    r->json = a.options.contains("--json");
    r->trace = a.options.contains("--trace");
    r->quiet = a.options.contains("--quiet");
    r->logFile = a.options.value("--log");
    // The option may be there with an empty value; without this test it would look as if no record
    // had been asked for.
    if (a.options.contains("--log") && r->logFile.isEmpty())
        return fail("--log: no file given");
    static const QStringList known = {"test", "boot", "read", "update", "fonts", "apply", "search", "ports"};
    // Has its own message because "package" is a real command, but one that this parser does not
    // take.
    if (command == "package")
        return fail("package comes first, with no other option: corvane-cli package make|check ...");
    if (!known.contains(command))
        return fail("unknown command " + command);
    // Comes after the check for known commands, so that a mistyped command is named as the mistake
    // and not an option that fails to match it.
    if (!optionsFitCommand(a, command, error))
        return false;
    if (command == "ports") {
        r->command = KvCliCommand::Ports;
        // The right side runs only when there are extra words, and fail() then gives false.
        return a.words.size() == 1 || fail("ports takes no arguments");
    }
    if (command == "search")
        return buildSearch();
    // lineMode is set before the steps below because buildProtocol() and buildRead() decide by it.
    if (isLineRun()) {
        r->lineMode = true;
        // With a targets file these wait for its printers.
        return buildLineTargets() && buildLineOptions() && buildProtocol() && buildCommand(command, a.words.mid(1))
               && (!r->targetsFile.isEmpty() || checkEveryTarget(r, error));
    }
    // The packet check comes last: it needs the target, the protocol record and the command from
    // the three steps before it.
    return buildPort() && buildProtocol() && buildCommand(command, a.words.mid(1)) && packetsFitPort();
}

bool Builder::isLineRun() const
{
    // Two port options are enough, even when they are of one kind.
    if (a.ports.size() > 1)
        return true;
    // One printer with, for example, --jobs or --no-identify is a line run too, so its output and
    // exit status follow the rules of line mode.
    for (auto it = a.options.cbegin(); it != a.options.cend(); ++it)
        if (findOption(it.key())->traits & SelectsLineRun)
            return true;
    return false;
}

bool Builder::addPortOption(const QString& option, const QString& value)
{
    KvTarget target;
    if (option == "--net") {
        QString why;
        if (!kvParseNetTarget(value, &target, &why))
            return fail("--net: " + why);
    } else {
        if (value.isEmpty())
            return fail(option + (option == "--com" ? ": no port name given" : ": no device path given"));
        // Only an empty name is refused here; for a single printer buildPort() also checks that
        // the name fits the port record.
        target.kind = option == "--com" ? KvTargetKind::Com : KvTargetKind::Usb;
        target.name = value;
    }
    // Reached only with a complete target, so the list never holds one that was refused.
    r->targets.append(target);
    return true;
}

bool Builder::buildLineTargets()
{
    for (const auto& port : a.ports)
        if (!addPortOption(port.first, port.second))
            return false;
    if (a.options.contains("--targets")) {
        // Only the name is kept. The line runner reads the file when it runs, since a FIFO may
        // keep it waiting, and passes the bytes to kvCliAddTargetsText().
        r->targetsFile = a.options.value("--targets");
        if (r->targetsFile.isEmpty())
            return fail("--targets: no file given");
    }
    r->found = a.options.contains("--found");
    if (r->found && !buildSearchTimeout())
        return false;
    // Reached when an option such as --jobs selected line mode but nothing says which printers to
    // use.
    if (r->targets.isEmpty() && !r->found && r->targetsFile.isEmpty())
        return fail("no port given: use --net, --com, --usb, --targets or --found");
    return true;
}

bool Builder::buildLineOptions()
{
    uint64_t startBaud = 0, updateBaud = 0, jobs = 0, retries = 0;
    // The rates are limited to what a signed 32-bit number holds, because that is what they are
    // cast to below.
    if (!number("--start-baud", option("--start-baud", "9600"), std::numeric_limits<int32_t>::max(), &startBaud)
        || !number("--update-baud", option("--update-baud", "115200"), std::numeric_limits<int32_t>::max(), &updateBaud)
        || !number("--jobs", option("--jobs", "0"), kMaxJobs, &jobs)
        || !number("--retry-failed", option("--retry-failed", "0"), kMaxRetryFailed, &retries))
        return false;
    if (startBaud == 0)
        return fail("--start-baud: at least 1");
    // A jobs value of 0 in the request means that no limit was given, so a typed 0 must be refused
    // or it would be taken for the default.
    if (a.options.contains("--jobs") && jobs == 0)
        return fail("--jobs: at least 1");
    r->startBaud = static_cast<int32_t>(startBaud);
    // Parked in the record only until buildProtocol() copies it into the choices and builds the
    // record anew; setting it after that step would bypass the choices.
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
    // The preset stays when the option is missing. The command search and --found share this
    // method and so the same default and limits.
    uint64_t timeout = kCliSearchTimeoutMs;
    if (a.options.contains("--timeout")
        && !number("--timeout", a.options.value("--timeout"), kMaxSearchTimeoutMs, &timeout))
        return false;
    if (timeout == 0)
        return fail("--timeout: at least 1 ms");
    // The limit of 3600000 ms fits easily in 32 bits.
    r->searchTimeoutMs = static_cast<uint32_t>(timeout);
    return true;
}

bool Builder::buildPort()
{
    // More than one printer makes a line run, which does not come here.
    if (a.ports.isEmpty())
        return fail("no port given: use --net ADDRESS[:PORT], --com NAME or --usb PATH");
    // Serial rates are checked even though only a serial port uses them.
    uint64_t startBaud = 0, updateBaud = 0;
    if (!number("--start-baud", option("--start-baud", "9600"), std::numeric_limits<int32_t>::max(), &startBaud)
        || !number("--update-baud", option("--update-baud", "115200"), std::numeric_limits<int32_t>::max(), &updateBaud))
        return false;
    // buildProtocol() picks the update rate up from here, so this method has to run first.
    r->proto.baudrate = static_cast<int32_t>(updateBaud);
    r->startBaud = static_cast<int32_t>(startBaud);
    const QString& portOption = a.ports.first().first;
    if (!addPortOption(portOption, a.ports.first().second))
        return false;
    // The list has exactly this one entry, just added by addPortOption().
    const KvTarget& target = r->targets.first();
    // A start rate of 0 is a mistake only for a serial port; with --net or --usb it is accepted,
    // as no serial rate is used there.
    if (target.kind == KvTargetKind::Com && startBaud == 0)
        return fail("--start-baud: at least 1");
    // A serial or USB name must fit its record now; a network printer's
    // name is looked up when it runs.
    KvIOPortConfiguration record;
    QString why;
    // Only the answer matters; the record itself is dropped when the method ends.
    if (target.kind != KvTargetKind::Net && !kvTargetPortRecord(target, r->startBaud, &record, &why))
        return fail(portOption + ": " + why);
    return true;
}

bool Builder::buildProtocol()
{
    // "af" is accepted like "AF", while the message below quotes the value as it was typed.
    const QString head = option("--head", "FF").toUpper();
    if (head != "FF" && head != "AF")
        return fail("--head: FF or AF, not " + option("--head", ""));
    uint64_t packetSize = 0, windowCount = 0, retries = 0, replyTimeout = 0;
    // The packet size is read with the widest limit because an oversized value is brought into
    // range, not refused; the other two have real upper limits.
    if (!number("--packet-size", option("--packet-size", QString::number(kvDefaultPacketSize)), std::numeric_limits<uint64_t>::max(), &packetSize)
        || !number("--window", option("--window", "1"), kvMostWindowPackets, &windowCount)
        || !number("--retries", option("--retries", QString::number(kvDefaultRetries)), std::numeric_limits<uint32_t>::max(), &retries))
        return false;
    if (retries == 0)
        return fail("--retries: at least 1 attempt");
    // replyTimeout stays 0 when the option is missing, and a typed 0 is refused, so 0 in the
    // choices can only mean that none was given.
    if (a.options.contains("--reply-timeout")) {
        if (!number("--reply-timeout", a.options.value("--reply-timeout"), std::numeric_limits<uint32_t>::max(),
                    &replyTimeout))
            return false;
        if (replyTimeout == 0)
            return fail("--reply-timeout: at least 1 ms");
    }
    KvProtocolChoices choices;
    choices.afHead = head == "AF";
    // Capped before the cast: 4294967296 would otherwise wrap to 0, while this way it becomes
    // 4294967295 and still counts as very large.
    choices.packetSize = static_cast<uint32_t>(std::min<uint64_t>(packetSize, 0xFFFFFFFFu));
    choices.windowCount = static_cast<uint32_t>(windowCount);
    choices.retries = static_cast<uint32_t>(retries);
    choices.replyTimeoutMs = static_cast<uint32_t>(replyTimeout);
    // Must be read before r->proto is replaced below, which would lose the rate that the port or
    // line step left there.
    choices.updateBaudrate = r->proto.baudrate;
    // A line run's printers each set their own kind.
    choices.portType = r->lineMode ? PortNone : kvTargetPortType(r->targets.value(0).kind);
    // Both forms are kept: a line run's job takes the choices, while packetsFitPrinters() reads
    // the packet size from the record.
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
    // Tests for the exact number, so a surplus argument is refused instead of ignored.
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
    // The count is tested first because buildRead() takes arguments 0 and 1 without looking
    // whether they exist.
    if (command == "read")
        return expectArgs(2, "ADDRESS LENGTH") && buildRead(args);
    if (command == "update") {
        r->command = KvCliCommand::Update;
        // value(0) gives an empty name when there is no argument, so filling the request before
        // the count is tested does no harm; the test below then refuses it.
        r->update = kvUpdateRequest(args.value(0));
        return expectArgs(1, "one FILE");
    }
    if (command == "fonts")
        return buildFonts(args);
    if (command == "apply")
        return expectArgs(1, "one MANIFEST") && buildApply(args.first());
    // build() has already refused unknown names, so this is reached only by a command that was
    // added to its list but not here.
    return fail("unknown command " + command);
}

bool Builder::buildRead(const QStringList& args)
{
    r->command = KvCliCommand::Read;
    uint64_t address = 0, length = 0, cmd = kvReadCommand;
    // Each limit matches the field the number is cast to: 32 bits for the address, 16 for the
    // command code. The length stays 4096 below the largest int, at most 2147479551.
    if (!number("ADDRESS", args.at(0), 0xFFFFFFFFu, &address) || !number("LENGTH", args.at(1), kMaxReadLength, &length)
        || (a.options.contains("--cmd") && !number("--cmd", a.options.value("--cmd"), 0xFFFF, &cmd)))
        return false;
    r->read.cmd = static_cast<uint16_t>(cmd);
    r->read.para = static_cast<uint32_t>(address);
    r->read.data_length = static_cast<uint32_t>(length);
    r->outputFile = a.options.value("-o");
    // Only the exact text "-" means standard output; "./-" names a file.
    if (r->outputFile == QLatin1String("-"))
        return useStandardOutputForRead();
    // In line mode outputFile names a directory and must be there, while a single printer's read
    // may go without -o.
    if (r->lineMode && r->outputFile.isEmpty())
        return fail("read with many printers needs -o DIRECTORY, for one file per printer");
    // Reached with -o followed by an empty argument, which would otherwise look like no -o at all.
    if (a.options.contains("-o") && r->outputFile.isEmpty())
        return fail("-o needs a file name");
    return true;
}

bool Builder::useStandardOutputForRead()
{
    if (r->lineMode)
        return fail("-o - is one printer's bytes on standard output; with many printers -o names a DIRECTORY");
    // Raw bytes between JSON lines would leave neither readable.
    if (r->json)
        return fail("-o - writes the raw bytes to standard output, where --json writes its objects: choose one");
    // Cleared so that nothing later takes "-" for the name of a file; the flag alone now says
    // where the bytes go.
    r->outputFile.clear();
    r->outputToStandardOutput = true;
    return true;
}

bool Builder::buildFonts(const QStringList& args)
{
    r->command = KvCliCommand::Fonts;
    // One code serves all the files of the command, whether given or the default.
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
        // The fonts keep the order in which they were typed. A bad name later in the list still
        // refuses the whole command, so a partly filled list is not run.
        r->fonts.append(entry);
    }
    return true;
}

bool Builder::buildApply(const QString& manifest)
{
    r->command = KvCliCommand::Apply;
    r->manifest = manifest;
    // A reference into the request, so the assignments below change the request itself.
    KvApplySettings& apply = r->apply;
    apply.checkOnly = a.options.contains("--check");
    apply.options.force = a.options.contains("--force");
    apply.options.allowOlder = a.options.contains("--allow-older");
    apply.verifyFonts = a.options.contains("--verify-fonts");
    uint64_t seconds = 60;
    if (a.options.contains("--restart-timeout")
        && !number("--restart-timeout", a.options.value("--restart-timeout"), kMaxRestartTimeoutSeconds, &seconds))
        return false;
    if (seconds == 0)
        return fail("--restart-timeout: at least 1 second");
    // Cannot overflow: the largest value, 86400 seconds, makes 86400000 ms, well within 32 bits.
    apply.restartTimeoutMs = static_cast<uint32_t>(seconds * 1000);
    // The whole package is checked before any printer is contacted.
    auto package = std::make_shared<KvPackage>();
    QString why;
    if (!kvReadPackage(manifest, package.get(), &why))
        return fail(why);
    // Stored only once it was read without a mistake, so the request never points to a half-read
    // package. It is shared because kvCliRunJob() hands the same package on to the run's job.
    r->package = package;
    return true;
}

}  // namespace

QString kvCliUsage()
{
    return usageText();
}

bool kvCliAddTargetsText(KvCliRequest* request, const QByteArray& text, QString* error)
{
    QString why;
    if (!kvParseTargetsText(text, kvTargetsSourceName(request->targetsFile), &request->targets, &why)) {
        *error = "--targets: " + why;
        return false;
    }
    // Makes up for the checks that build() skipped. They cover the printers named on the command
    // line as well, so one that is also in the file is found. A packet size of 65535 given with
    // --com alone is refused here if the file names a network printer.
    return checkEveryTarget(request, error);
}

KvCliParse kvCliParseArguments(const QStringList& args, KvCliRequest* request, QString* error)
{
    const KvCliParse spelling = checkSpelling(args, error);
    // Help and Version end the parse here too, with nothing put in *error or the request.
    if (spelling != KvCliParse::Run)
        return spelling;
    Arguments arguments;
    if (!readArguments(args, &arguments, error))
        return KvCliParse::UsageError;
    // Builder writes into the request as it goes, so after UsageError the request may be partly
    // filled and must not be run.
    return Builder(arguments, request, error).build() ? KvCliParse::Run : KvCliParse::UsageError;
}

// The line run's JSON summary carries this name as "command", so a changed spelling reaches
// whatever reads that output.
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
    case KvCliCommand::Apply:
        return QStringLiteral("apply");
    case KvCliCommand::PackageMake:
        return QStringLiteral("package make");
    case KvCliCommand::PackageCheck:
        return QStringLiteral("package check");
    case KvCliCommand::Search:
        return QStringLiteral("search");
    case KvCliCommand::Ports:
        return QStringLiteral("ports");
    }
    // Reached only by a value outside the enumeration, since each command returns above. Without a
    // default label, compilers can warn when a new command has no case.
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
    case KvCliCommand::Apply:
        return KvOperation::Apply;
    // Besides Test, the package commands, Search and Ports would also end here as Test, although
    // they are no operation on a printer's port; ask only for commands that run on a printer. A
    // new printer command needs its own case, or it would run as a test.
    default:
        return KvOperation::Test;
    }
}
