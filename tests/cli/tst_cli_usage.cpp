// corvane-cli's command line as a script meets it: every refused command
// line exits with status 2 and one exact message, --help prints the same
// text whatever parses the options, and the first mistake on a line is the
// one named.

#include "KvCliRun.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// A usage error as the program writes it to standard error.
QByteArray usageError(const char* message)
{
    // The tests give just the middle part. The program's name in front and the hint at --help
    // behind are the same for each refusal.
    return QByteArray("corvane-cli: ") + message + "\nTry corvane-cli --help.\n";
}

// One refused line and its message, without the frame that usageError() adds.
struct UsageCase {
    QStringList args;
    const char* message;
};

// Runs the program itself for each row, so the exit status and both output streams are checked
// along with the parsing.
void expectUsageErrors(const std::vector<UsageCase>& cases)
{
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const KvCliResult result = kvRunCli(c.args, 30000);
        // A run that did not finish has no exit status worth comparing. The ASSERT leaves this
        // helper, so the remaining rows are skipped.
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 2);
        // Compared as a whole: an extra line or a second complaint fails the test.
        EXPECT_EQ(result.err, usageError(c.message));
        // Standard output stays empty on a refusal, so a script that reads it does not take an
        // error for data.
        EXPECT_TRUE(result.out.isEmpty()) << result.out.constData();
    }
}

}  // namespace

TEST(CliUsageErrors, OptionsTheProgramDoesNotKnowOrTakeThatWay)
{
    // A long option is named without what follows the equals sign, so --speed=3 is reported as
    // --speed. A word with one dash is reported whole, as in -o=x and -h=1. An equals sign with
    // nothing after it still counts as a value, which is why --json= is refused. The two spellings
    // --timeout 5 and --timeout=6 are the same option, so together they are a repeat.
    expectUsageErrors({
        {{"--net", "127.0.0.1", "--speed", "3", "test"}, "unknown option --speed"},
        {{"--speed=3", "--net", "127.0.0.1", "test"}, "unknown option --speed"},
        {{"--net", "127.0.0.1", "-x", "test"}, "unknown option -x"},
        // Only the spellings the help lists: no single-dash long names, no
        // double-dash short ones, no value glued to -o, no -h or --help
        // with a value.
        {{"-net", "127.0.0.1", "test"}, "unknown option -net"},
        {{"--net", "127.0.0.1", "read", "0", "1", "--o", "x"}, "unknown option --o"},
        {{"--net", "127.0.0.1", "read", "0", "1", "-ox"}, "unknown option -ox"},
        {{"--net", "127.0.0.1", "read", "0", "1", "-o=x"}, "unknown option -o=x"},
        {{"--net", "127.0.0.1", "--h"}, "unknown option --h"},
        {{"--help=yes"}, "unknown option --help"},
        {{"-h=1"}, "unknown option -h=1"},
        {{"--version=1"}, "unknown option --version"},
        {{"--net", "127.0.0.1", "--trace=yes", "test"}, "--trace takes no value"},
        {{"--json=", "ports"}, "--json takes no value"},
        {{"--found=1", "test"}, "--found takes no value"},
        {{"--net", "127.0.0.1", "test", "--window"}, "--window needs a value"},
        {{"--net", "127.0.0.1", "--log", "a", "--log", "b", "test"}, "--log given twice"},
        {{"--found", "--found", "test"}, "--found given twice"},
        {{"search", "--timeout", "5", "--timeout=6"}, "--timeout given twice"},
    });
}

TEST(CliUsageErrors, TheFirstMistakeOnTheLineIsTheOneNamed)
{
    // The options are judged from left to right and the first fault ends the search, so swapping
    // two mistakes swaps the message. For --quiet --quiet=1 the value is named and not the repeat,
    // because the value is checked first. In the --log row --speed is a file name, so the first
    // mistake there is the second --log.
    expectUsageErrors({
        {{"--speed", "--log", "a", "--log", "b", "test"}, "unknown option --speed"},
        {{"--log", "a", "--log", "b", "--speed", "test"}, "--log given twice"},
        {{"--json=1", "--speed", "ports"}, "--json takes no value"},
        {{"--speed", "--json=1", "ports"}, "unknown option --speed"},
        {{"--speed", "--net", "127.0.0.1", "test", "--window"}, "unknown option --speed"},
        {{"--quiet", "--quiet=1", "ports"}, "--quiet takes no value"},
        // An option's value is taken whatever it looks like.
        {{"--log", "--speed", "--log", "b", "--net", "127.0.0.1", "test"}, "--log given twice"},
        // Once the line is refused, --help after the mistake is no help.
        {{"--speed", "--help"}, "unknown option --speed"},
    });
}

TEST(CliUsageErrors, WordsThatLookLikeOptionsAreArguments)
{
    // A word such as -5 or a lone - goes to the place where a word is due: it becomes the number
    // to check, or the command if none has been given. An empty word is a command too, and its
    // message ends in a space. After -- even -o and x are words, so the last read has four
    // arguments where it takes two.
    expectUsageErrors({
        // A negative number is a (bad) number, not an option.
        {{"--net", "127.0.0.1", "read", "0", "-1"}, "LENGTH: not a number from 0 to 2147479551: -1"},
        {{"--net", "127.0.0.1", "read", "-0x10", "1"}, "ADDRESS: not a number from 0 to 4294967295: -0x10"},
        {{"--net", "127.0.0.1", "--window", "-5", "test"}, "--window: not a number from 0 to 65535: -5"},
        {{"--net", "127.0.0.1", "-5"}, "unknown command -5"},
        {{"--net", "127.0.0.1", "-"}, "unknown command -"},
        {{"--net", "127.0.0.1", ""}, "unknown command "},
        // After -- nothing is an option.
        {{"--net", "127.0.0.1", "--", "--json", "test"}, "unknown command --json"},
        {{"--net", "127.0.0.1", "test", "--", "--json"}, "test takes no arguments"},
        {{"--", "--help"}, "unknown command --help"},
        {{"--net", "127.0.0.1", "--", "read", "0", "1", "-o", "x"}, "read takes ADDRESS LENGTH"},
    });
}

TEST(CliUsageErrors, ValuesAndCommandsThatDoNotFit)
{
    // A number is checked in two steps. First it must fit the range named in the message, which
    // starts at 0 even where 0 is no use. A 0 passes that step and is then refused with its own
    // text, such as at least 1 ms. A plus sign or 0x without digits fails the first step. 0x10000
    // is 65536 and 2147483648 is 2^31, each one past its limit. The fonts message names the file
    // without its directory, because the address is looked for in the file name alone.
    expectUsageErrors({
        {{}, "no command given"},
        {{"--net", "127.0.0.1"}, "no command given"},
        {{"test"}, "no port given: use --net ADDRESS[:PORT], --com NAME or --usb PATH"},
        {{"--net", "127.0.0.1", "print"}, "unknown command print"},
        {{"--log=", "--net", "127.0.0.1", "test"}, "--log: no file given"},
        {{"--net", "127.0.0.1", "ports"}, "--net does not belong to the command ports"},
        {{"--net", "127.0.0.1", "test", "--cmd", "1"}, "--cmd does not belong to the command test"},
        {{"--net", "127.0.0.1", "-o", "x", "update", "fw.bin"}, "-o does not belong to the command update"},
        {{"--trace", "search"}, "--trace does not belong to the command search"},
        {{"--net", "127.0.0.1", "--timeout", "5", "test"}, "--timeout belongs to the command search and to --found"},
        {{"ports", "com"}, "ports takes no arguments"},
        {{"search", "now"}, "search takes no arguments"},
        {{"--net", "127.0.0.1", "test", "extra"}, "test takes no arguments"},
        {{"--net", "127.0.0.1", "read", "0"}, "read takes ADDRESS LENGTH"},
        {{"--net", "127.0.0.1", "update"}, "update takes one FILE"},
        {{"--net", "127.0.0.1", "fonts"}, "fonts takes at least one FILE"},
        {{"--net", "127.0.0.1", "fonts", "dir/font.bin"},
         "no \"(HEX)\" address at the start of the file name font.bin"},
        {{"search", "--timeout", "0"}, "--timeout: at least 1 ms"},
        {{"search", "--timeout", "3600001"}, "--timeout: not a number from 0 to 3600000: 3600001"},
        {{"search", "--timeout", "+5"}, "--timeout: not a number from 0 to 3600000: +5"},
        {{"search", "--timeout", "0x"}, "--timeout: not a number from 0 to 3600000: 0x"},
        {{"--net", "127.0.0.1", "read", "08", "1"}, "ADDRESS: not a number from 0 to 4294967295: 08"},
        {{"--net", "127.0.0.1", "read", "0", "1", "--cmd", "0x10000"}, "--cmd: not a number from 0 to 65535: 0x10000"},
        {{"--net", "127.0.0.1", "--head", "FE", "test"}, "--head: FF or AF, not FE"},
        {{"--net", "127.0.0.1", "--retries", "0", "test"}, "--retries: at least 1 attempt"},
        {{"--net", "127.0.0.1", "--reply-timeout", "0", "test"}, "--reply-timeout: at least 1 ms"},
        {{"--com", "ttyS0", "--start-baud", "0", "test"}, "--start-baud: at least 1"},
        {{"--net", "127.0.0.1", "--update-baud", "2147483648", "test"},
         "--update-baud: not a number from 0 to 2147483647: 2147483648"},
        {{"--net=", "test"}, "--net: no address given"},
        {{"--net", "127.0.0.1:0", "test"}, "--net: not a port from 1 to 65535: 0"},
        {{"--net", "::1", "test"}, "--net: IPv6 is not supported: ::1"},
        {{"--com", "", "test"}, "--com: no port name given"},
        {{"--usb", "", "test"}, "--usb: no device path given"},
        {{"--net", "127.0.0.1", "--packet-size", "65535", "update", "fw.bin"},
         "--packet-size: at most 65495 with --net, where a packet travels in one datagram"},
        {{"--net", "127.0.0.1", "--json", "read", "0", "16", "-o", "-"},
         "-o - writes the raw bytes to standard output, where --json writes its objects: choose one"},
        {{"--net", "127.0.0.1", "read", "0", "16", "-o="}, "unknown option -o="},
        {{"--net", "127.0.0.1", "read", "0", "16", "-o", ""}, "-o needs a file name"},
    });
}

TEST(CliUsageErrors, LineRunsThatCannotRun)
{
    // A line option changes the wording: --jobs 2 without a port is answered with a list that
    // includes --targets and --found, which the message for a single run leaves out. With two
    // printers -o changes its meaning from a file to a directory, so the - that stands for
    // standard output no longer fits. Jobs stop at 1024 and retry rounds at 100.
    expectUsageErrors({
        {{"--net", "127.0.0.1", "--net", "127.0.0.2", "read", "0", "16"},
         "read with many printers needs -o DIRECTORY, for one file per printer"},
        {{"--net", "127.0.0.1", "--net", "127.0.0.2", "read", "0", "16", "-o", "-"},
         "-o - is one printer's bytes on standard output; with many printers -o names a DIRECTORY"},
        {{"--net", "127.0.0.1", "--net", "127.0.0.1:5100", "test"},
         "the same printer is named twice: net 127.0.0.1:5100 and net 127.0.0.1:5100"},
        {{"--net", "127.0.0.1", "--jobs", "0", "test"}, "--jobs: at least 1"},
        {{"--net", "127.0.0.1", "--jobs", "1025", "test"}, "--jobs: not a number from 0 to 1024: 1025"},
        {{"--net", "127.0.0.1", "--retry-failed", "x", "test"}, "--retry-failed: not a number from 0 to 100: x"},
        {{"--targets=", "test"}, "--targets: no file given"},
        {{"--jobs", "2", "test"}, "no port given: use --net, --com, --usb, --targets or --found"},
        {{"--net", "127.0.0.1", "--com", "", "test"}, "--com: no port name given"},
        {{"--found", "--timeout", "0", "test"}, "--timeout: at least 1 ms"},
        {{"--no-identify", "search"}, "--no-identify does not belong to the command search"},
    });
}

TEST(CliUsage, HelpIsTheWholeUsageTextOnStandardOutput)
{
    // The expected text comes from a file whose path is set by the build, so a change to the help
    // must be made there as well.
    QFile expected(CORVANE_CLI_HELP_FILE);
    // Without the file there is nothing to compare with, so the test ends here.
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    const QByteArray text = expected.readAll();
    // Help wins over what follows it, even a mistake or an option's missing value.
    const QList<QStringList> helpLines = {
        {"--help"}, {"-h"}, {"--net", "127.0.0.1", "read", "--help"}, {"--help", "--speed"}, {"-h", "--window"},
    };
    // Reading the line stops at the help option, so the unknown --speed or the unfinished --window
    // behind it is not reached. The other order, --speed before --help, is a usage error in the
    // test of first mistakes.
    for (const QStringList& args : helpLines) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const KvCliResult result = kvRunCli(args, 30000);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0);
        // Byte for byte, so spacing and line ends count too.
        EXPECT_EQ(result.out, text);
        EXPECT_TRUE(result.err.isEmpty()) << result.err.constData();
    }
    // --version ends the reading in the same way: the unknown option after it is not reached, and
    // --json before it does not change the output.
    const KvCliResult version = kvRunCli({"--json", "--version", "--speed"}, 30000);
    EXPECT_EQ(version.exitCode, 0);
    // The version is joined to the text at compile time, so the macro has to be a string literal.
    EXPECT_EQ(version.out, "corvane-cli " CORVANE_VERSION "\n");
}
