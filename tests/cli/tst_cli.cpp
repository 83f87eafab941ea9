// The command line's own parts: arguments into records, the dump text, and
// how messages reach standard error.

#include "KvCliOptions.h"
#include "KvCliOutput.h"
#include "KvCliPorts.h"
#include "KvCliReport.h"
#include "KvHexDump.h"
#include "KvOperationLog.h"
#include "KvTestQt.h"
#include "posix/KvPortListing_posix.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// The command line as corvane-cli takes it before a run: parsed, then a
// --targets file read and its printers checked.
KvCliParse parseAndLoad(const QStringList& args, KvCliRequest* request, QString* error)
{
    // The parser expects the program's own name first, as argv has it, so the helper puts it in
    // front and the tests list just what follows it.
    const KvCliParse result = kvCliParseArguments(QStringList{"corvane-cli"} + args, request, error);
    // Help, usage errors and runs without --targets stop here with the parser's own result. The
    // file is opened just for a line that has already parsed.
    if (result != KvCliParse::Run || request->targetsFile.isEmpty())
        return result;
    QByteArray text;
    // The read comes first and && stops at its failure, so an unreadable file leaves its own
    // message in error and its text is never added to the request.
    const bool loaded =
        kvReadTargetsBytes(request->targetsFile, &text, error) && kvCliAddTargetsText(request, text, error);
    // A bad file counts as the same kind of refusal as a bad option, so the tests can expect
    // UsageError for both.
    return loaded ? KvCliParse::Run : KvCliParse::UsageError;
}

// Checks how the line parsed, then hands back the request for the test to look into. The check is
// an EXPECT because a gtest ASSERT returns without a value and cannot stand in a function that
// returns one. After a wrong result the caller therefore goes on with whatever the request holds
// by then.
KvCliRequest parse(const QStringList& args, KvCliParse expected = KvCliParse::Run)
{
    KvCliRequest request;
    QString error;
    const KvCliParse result = parseAndLoad(args, &request, &error);
    // Compared as ints, so a mismatch prints as two numbers beside the arguments and the parser's
    // message.
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(expected)) << args.join(' ').toStdString() << ": "
                                                                     << error.toStdString();
    return request;
}

}  // namespace

// ---------------------------------------------------------------- dump

TEST(HexDump, RowsCarryTheSplitAddressPairsAndShownCharacters)
{
    // The length 4 is given because the bytes hold a zero, at which a QByteArray made from a plain
    // C string would end. 00 and FF are shown as spaces, so the last column keeps one place per
    // byte.
    EXPECT_EQ(formatHexDump(0x100, QByteArray("AB\x00\xFF", 4), 4), "0000-0100  41 42 00 FF  AB  \n");
    // These are the edges of the shown range: 1F and 80 turn into spaces, 20 is itself a space and
    // 7F passes through unchanged. The four spaces after 80 are thus two of separator and two of
    // characters.
    EXPECT_EQ(formatHexDump(0, QByteArray("\x1F\x20\x7F\x80", 4), 4), "0000-0000  1F 20 7F 80    \x7F \n");
    // No bytes give no text at all, not even a row with just the address.
    EXPECT_TRUE(formatHexDump(0x100, QByteArray(), 0).isEmpty());

    const QByteArray bytes(32, 'x');
    // Sixteen bytes fill a row, so the second one starts at hex 1FFF8 + 10 = 20008. The carry has
    // to cross from the low half of the split address into the high half.
    const QStringList rows = formatHexDump(0x1FFF8, bytes, 32).split('\n');
    ASSERT_EQ(rows.size(), 3);  // two rows and the text after the last line feed
    EXPECT_TRUE(rows[0].startsWith("0001-FFF8  78 78"));
    EXPECT_TRUE(rows[1].startsWith("0002-0008  "));
    // A full row is 11 for the address and its two spaces, 16 * 3 - 1 = 47 for the pairs with
    // single spaces between them, 2 of separator and 16 characters, 76 in all.
    EXPECT_EQ(rows[0].size(), 11 + 16 * 3 - 1 + 2 + 16);
    // Addresses wrap at 2^32; a count beyond the bytes uses the bytes there are.
    EXPECT_EQ(formatHexDump(0xFFFFFFF8, QByteArray(17, 'a'), 100).split('\n')[1], "0000-0008  61  a");
}

// ---------------------------------------------------------------- arguments

TEST(CliArguments, NetworkPortAndProtocolFollowThePanelsRules)
{
    KvCliRequest r = parse({"--net", "127.0.0.1", "test"});
    EXPECT_EQ(r.command, KvCliCommand::Test);
    ASSERT_EQ(r.targets.size(), 1);
    EXPECT_EQ(r.targets.first().kind, KvTargetKind::Net);
    // An address without a port gets 5100, and the name keeps the address alone.
    EXPECT_EQ(r.targets.first().netPort, 5100);
    EXPECT_EQ(r.targets.first().name, "127.0.0.1");
    EXPECT_EQ(r.proto.head, 0xFEFF);
    EXPECT_EQ(r.proto.pktcount, 1u);
    EXPECT_EQ(r.proto.pktsize, 256u);
    // This wait is derived from the window and the packet size: (1 * 256 / 256 + 10) * 100 = 1100.
    // The table below changes both and expects the wait to follow.
    EXPECT_EQ(r.proto.recvtimeout, 1100u);
    EXPECT_EQ(r.proto.sendtimeout, 60000u);
    EXPECT_EQ(r.proto.maxretry, 20u);
    EXPECT_EQ(r.proto.checksum, 0);
    EXPECT_EQ(r.proto.baudrate, 115200);

    // The timeout column is (count * size / 256 + 10) * 100 in whole numbers, unless
    // --reply-timeout sets it. Window 4 with size 256 gives (4 + 10) * 100 = 1400, and window 3
    // with size 1024 gives (12 + 10) * 100 = 2200. Window 0 is raised to 1, packet size 100 is
    // raised to 256 and 70000 is cut to 65535. The retries 010 are octal, so 8.
    const struct {
        QStringList protocol;
        uint16_t head;
        uint32_t count, size, timeout, retries;
    } cases[] = {
        {{"--head", "af"}, 0xAEAF, 1, 256, 1100, 20},
        {{"--window", "0"}, 0xFEFF, 1, 256, 1100, 20},
        {{"--window", "4", "--packet-size", "100"}, 0xFEFF, 4, 256, 1400, 20},
        {{"--packet-size", "70000"}, 0xFEFF, 1, 65535, (65535 / 256 + 10) * 100, 20},
        {{"--packet-size=0x400", "--window=3"}, 0xFEFF, 3, 1024, 2200, 20},
        {{"--reply-timeout", "150", "--retries", "010"}, 0xFEFF, 1, 256, 150, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol.join(' ').toStdString());
        r = parse(QStringList{"--net", "10.0.0.9:5200"} + c.protocol + QStringList{"boot"});
        // value(0) gives a default target when the list is empty, so a line that failed to parse
        // shows as a failed check and not as an index out of range.
        EXPECT_EQ(r.targets.value(0).netPort, 5200);
        EXPECT_EQ(r.proto.head, c.head);
        EXPECT_EQ(r.proto.pktcount, c.count);
        EXPECT_EQ(r.proto.pktsize, c.size);
        EXPECT_EQ(r.proto.recvtimeout, c.timeout);
        EXPECT_EQ(r.proto.maxretry, c.retries);
    }
}

TEST(CliArguments, CommandsCarryTheirArguments)
{
    // The three ways to write a number's base meet here: 0x10 is hex and gives 16, while 010 is
    // octal because of its leading zero and gives 8, not 10.
    KvCliRequest r = parse({"--net", "127.0.0.1", "read", "0x10", "010", "--cmd", "0x31", "-o", "out.bin"});
    EXPECT_EQ(r.command, KvCliCommand::Read);
    EXPECT_EQ(r.read.para, 16u);
    EXPECT_EQ(r.read.data_length, 8u);
    EXPECT_EQ(r.read.cmd, 0x31);
    EXPECT_EQ(r.outputFile, "out.bin");
    // A length of 0 is accepted, and without --cmd the read goes out as 0x2C.
    EXPECT_EQ(parse({"--net", "127.0.0.1", "read", "0", "0"}).read.cmd, 0x2C);

    // The port may follow the command word. FILE is then the one word left over once --net has
    // taken its value.
    r = parse({"update", "--net", "127.0.0.1", "fw.bin"});
    EXPECT_EQ(r.command, KvCliCommand::Update);
    EXPECT_EQ(r.update.filename, "fw.bin");
    // An update carries two command codes, one for control and one for data, and both have
    // defaults of their own.
    EXPECT_EQ(r.update.ctrl_cmd, 0x2F);
    EXPECT_EQ(r.update.data_cmd, 0x2E);

    // The address of each font is the hex number in parentheses at the start of the file name,
    // after any directory. It needs no 0x, so (20000) is 0x20000 and not decimal. The filename
    // keeps the path as typed, parentheses included, and the one --cmd applies to the fonts of the
    // whole line.
    r = parse({"--net", "127.0.0.1", "fonts", "--cmd", "0xAD", "dir/(1A0000)GB2312.bin", "(20000)a.b.bin"});
    ASSERT_EQ(r.fonts.size(), 2);
    EXPECT_EQ(r.fonts[0].para, 0x1A0000u);
    EXPECT_EQ(r.fonts[0].cmd, 0xAD);
    EXPECT_EQ(r.fonts[0].filename, "dir/(1A0000)GB2312.bin");
    EXPECT_EQ(r.fonts[1].para, 0x20000u);
    // Without --cmd a font is sent with 0x2D, which differs from the default of read.
    EXPECT_EQ(parse({"--net", "127.0.0.1", "fonts", "(10)a.bin"}).fonts[0].cmd, 0x2D);

    // Output flags go anywhere on the line; search and ports need no port.
    r = parse({"--json", "--net", "127.0.0.1", "test", "--trace"});
    EXPECT_TRUE(r.json);
    EXPECT_TRUE(r.trace);
    // The flag stays off unless asked for, so the true values above come from the options and not
    // from a default.
    EXPECT_FALSE(parse({"--net", "127.0.0.1", "test"}).json);
    r = parse({"search"});
    EXPECT_EQ(r.command, KvCliCommand::Search);
    // This is the wait of a search when --timeout is absent. The next search sets it in hex: 0x200
    // is 512.
    EXPECT_EQ(r.searchTimeoutMs, 3000u);
    EXPECT_FALSE(r.json);
    r = parse({"search", "--timeout", "0x200", "--json"});
    EXPECT_EQ(r.searchTimeoutMs, 512u);
    EXPECT_TRUE(r.json);
    r = parse({"ports", "--json"});
    EXPECT_EQ(r.command, KvCliCommand::Ports);
    EXPECT_TRUE(r.json);
}

TEST(CliArguments, ValuesAndWordsAreTakenAsTyped)
{
    // An option's value is the next argument, whatever it looks like.
    KvCliRequest r = parse({"--com", "--json", "test"});
    // --com has taken --json as its port name, so the word is used up and the JSON flag must stay
    // off.
    EXPECT_EQ(r.targets.value(0).name, "--json");
    EXPECT_FALSE(r.json);
    // The same holds for a value that looks like a negative number, and on the next line for --,
    // which after -o is a file name and not the end of the options.
    EXPECT_EQ(parse({"--log", "-5", "--net", "127.0.0.1", "test"}).logFile, "-5");
    EXPECT_EQ(parse({"--net", "127.0.0.1", "read", "0", "16", "-o", "--"}).outputFile, "--");
    // Options and the command's words mix; after -- every word is the command's.
    r = parse({"read", "0", "--net", "127.0.0.1", "--json", "16"});
    // The words 0 and 16 are collected around the options between them, so 16 is still the second
    // argument of read, its LENGTH.
    EXPECT_EQ(r.read.data_length, 16u);
    EXPECT_TRUE(r.json);
    EXPECT_EQ(parse({"--net", "127.0.0.1", "update", "--", "-fw.bin"}).update.filename, "-fw.bin");
    // Words reach the command exactly, control characters and all.
    const QString odd = QString(QChar(1)) + "-5" + QChar(1);
    // The control character stands at both ends of the word, where trimming or a marker added by
    // the parser would show.
    EXPECT_EQ(parse({"--net", "127.0.0.1", "update", odd}).update.filename, odd);
    EXPECT_EQ(parse({"--log", odd, "--net", "127.0.0.1", "test"}).logFile, odd);
    // The start rate is checked only where a serial port uses it.
    EXPECT_EQ(parse({"--net", "127.0.0.1", "--start-baud", "0", "test"}).targets.value(0).kind, KvTargetKind::Net);
}

TEST(CliArguments, UsageErrorsNameTheProblem)
{
    // Each row pairs a refused line with a part of its message. Several numbers sit just past a
    // limit: 3600001 is one over the longest timeout, 0x100000000 is one over 32 bits and 65536 is
    // one over the largest window. 08 fails because its leading zero makes it octal, which has no
    // digit 8. Packet size 70000 is first cut to 65535 and is then still above the 65495 that
    // --net allows for update and fonts.
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"test"}, "no port given"},
        {{"--net", "127.0.0.1"}, "no command given"},
        {{"--net", "127.0.0.1", "--log", "a", "--log", "b", "test"}, "--log given twice"},
        {{"--net", "127.0.0.1", "ports"}, "--net does not belong to the command ports"},
        {{"ports", "com"}, "ports takes no arguments"},
        {{"search", "now"}, "search takes no arguments"},
        {{"--trace", "search"}, "--trace does not belong to the command search"},
        {{"search", "--timeout", "3600001"}, "--timeout: not a number"},
        {{"--net", "127.0.0.1", "--trace=yes", "test"}, "--trace takes no value"},
        {{"--net", "127.0.0.1", "print"}, "unknown command print"},
        {{"--net", "127.0.0.1", "--speed", "3", "test"}, "unknown option --speed"},
        {{"--net", "127.0.0.1", "test", "extra"}, "test takes no arguments"},
        {{"--net", "127.0.0.1", "test", "--cmd", "1"}, "--cmd does not belong to the command test"},
        {{"--net", "127.0.0.1", "update", "-o", "x", "fw.bin"}, "-o does not belong"},
        {{"--net", "127.0.0.1", "read", "0", "-1"}, "LENGTH: not a number"},
        {{"--net", "127.0.0.1", "read", "0x100000000", "1"}, "ADDRESS: not a number"},
        {{"--net", "127.0.0.1", "read", "08", "1"}, "ADDRESS: not a number"},
        {{"--net", "127.0.0.1", "--head", "FE", "test"}, "--head"},
        {{"--net", "127.0.0.1", "--retries", "0", "test"}, "--retries"},
        {{"--net", "127.0.0.1", "--reply-timeout", "0", "test"}, "--reply-timeout"},
        {{"--net", "127.0.0.1", "--window", "65536", "test"}, "--window"},
        {{"--net", "127.0.0.1:0", "test"}, "--net"},
        {{"--net", "127.0.0.1:70000", "test"}, "--net"},
        {{"--net", ":5100", "test"}, "--net"},
        {{"--net", "::1", "test"}, "--net: IPv6 is not supported: ::1"},
        {{"--net", "[::1]:5100", "test"}, "--net: IPv6 is not supported: [::1]:5100"},
        {{"--net", "127.0.0.1", "--packet-size", "65535", "update", "fw.bin"}, "--packet-size: at most 65495 with --net"},
        {{"--net", "127.0.0.1", "--packet-size", "70000", "fonts", "(1000)f.bin"}, "--packet-size: at most 65495"},
        {{"--net", "127.0.0.1", "fonts"}, "at least one FILE"},
        {{"--net", "127.0.0.1", "fonts", "font.bin"}, "font.bin"},
        {{"--net", "127.0.0.1", "--window"}, "--window needs a value"},
        {{"--net", "127.0.0.1", "--json", "read", "0", "16", "-o", "-"}, "--json writes its objects: choose one"},
        {{"--net", "127.0.0.1", "--net", "127.0.0.2", "read", "0", "16", "-o", "-"}, "-o names a DIRECTORY"},
        {{"--net", "127.0.0.1", "--quiet=yes", "test"}, "--quiet takes no value"},
    };
    for (const auto& c : cases) {
        // A fresh request and error for each row, so nothing left by one refused line can make the
        // next one pass.
        KvCliRequest request;
        QString error;
        // The parser is called without the targets step, since no row here names a targets file.
        EXPECT_EQ(kvCliParseArguments(QStringList{"corvane-cli"} + c.args, &request, &error), KvCliParse::UsageError)
            << c.says;
        // A part of the message is enough here. The command line tests that run the program
        // compare whole messages.
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString() << " / expected: " << c.says;
    }
    // Help is asked for after a read that lacks both its arguments, and it comes before the
    // complaint about them.
    parse({"--net", "127.0.0.1", "read", "--help"}, KvCliParse::Help);
}

TEST(CliLineArguments, RepeatedAndMixedPortsBecomeTheTargetsInOrder)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("targets.txt");
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the parser reads it. The lines hold what a targets file may contain besides plain
    // entries: a comment line, an empty line, a comment after an entry and spaces before one.
    std::ofstream(file.toStdString()) << "# bench 3\n\nnet 10.0.0.7:5101  # left\n  com ttyS1\nusb /dev/usb/lp2\n";
    // Ports of different kinds are mixed on purpose: the targets must keep the order of the line
    // across kinds, not be grouped by kind. The printers of the file come after them, in the
    // file's own order.
    const KvCliRequest r = parse({"--net", "10.0.0.5", "--com", "ttyUSB0", "--net", "printer-b:5102", "--usb",
                                  "/dev/usb/lp1", "--targets", file, "--jobs", "4", "--retry-failed", "2",
                                  "--no-identify", "--window", "8", "update", "fw.bin"});
    ASSERT_TRUE(r.lineMode);
    const QStringList expected = {"net 10.0.0.5:5100", "com ttyUSB0",  "net printer-b:5102", "usb /dev/usb/lp1",
                                  "net 10.0.0.7:5101", "com ttyS1", "usb /dev/usb/lp2"};
    QStringList targets;
    for (const KvTarget& target : r.targets)
        targets << target.kindName() + ' ' + target.label();
    EXPECT_EQ(targets, expected);
    EXPECT_EQ(r.jobs, 4);
    EXPECT_EQ(r.retryFailed, 2);
    // --no-identify clears a flag that is otherwise meant to be read as a positive one, so false
    // is what the option asked for.
    EXPECT_FALSE(r.identify);
    EXPECT_EQ(r.protocol.windowCount, 8u);
    EXPECT_EQ(r.update.filename, "fw.bin");

    // One printer alone is the single run it always was; a line option makes
    // it a line run of one.
    EXPECT_FALSE(parse({"--net", "10.0.0.5", "test"}).lineMode);
    // The number of jobs does not matter here: even --jobs 1, with one printer, turns line mode
    // on.
    EXPECT_TRUE(parse({"--net", "10.0.0.5", "--jobs", "1", "test"}).lineMode);
    // --found stands in for a port, so the line parses without one, and it also lets --timeout be
    // used outside the search command.
    const KvCliRequest found = parse({"--found", "--timeout", "500", "test"});
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.searchTimeoutMs, 500u);
}

TEST(CliLineArguments, BadTargetsAreUsageErrorsThatSayWhere)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.txt");
    std::ofstream(bad.toStdString()) << "net 10.0.0.1\n# fine so far\nlpt 1\n";
    const QString badPort = dir.filePath("port.txt");
    std::ofstream(badPort.toStdString()) << "com ttyS0\nnet 10.0.0.1:99999\n";
    const QString empty = dir.filePath("empty.txt");
    // A file with comments alone can be read but gives no printer, which is an error of its own.
    std::ofstream(empty.toStdString()) << "# nothing yet\n";
    // The expected text is a QString because some messages contain the path of the temporary
    // directory. The rows on doubled printers show what counts as the same one: a com name with
    // and without /dev/, also with a subdirectory such as pts/0, and an address with and without
    // the default port 5100. The message then prints both labels with the port filled in.
    const struct {
        QStringList args;
        QString says;
    } cases[] = {
        {{"--targets", bad, "test"}, bad + ":3: expected net ADDRESS[:PORT], com NAME or usb PATH, not: lpt 1"},
        {{"--targets", badPort, "test"}, badPort + ":2: net: not a port from 1 to 65535: 99999"},
        {{"--targets", empty, "test"}, "--targets: the file names no printer"},
        {{"--targets", dir.filePath("missing.txt"), "test"}, "cannot read " + dir.filePath("missing.txt")},
        {{"--com", "ttyUSB0", "--com", "/dev/ttyUSB0", "test"},
         "the same printer is named twice: com ttyUSB0 and com /dev/ttyUSB0"},
        {{"--com", "pts/0", "--com", "/dev/pts/0", "test"},
         "the same printer is named twice: com pts/0 and com /dev/pts/0"},
        {{"--net", "10.0.0.1", "--net", "10.0.0.1:5100", "test"},
         "the same printer is named twice: net 10.0.0.1:5100 and net 10.0.0.1:5100"},
        {{"--net", "10.0.0.1", "--net", "10.0.0.2", "read", "0", "16"}, "read with many printers needs -o DIRECTORY"},
        {{"--net", "10.0.0.1", "--net", "10.0.0.2", "--timeout", "5", "test"}, "--timeout belongs to"},
        {{"--net", "10.0.0.1", "--jobs", "0", "test"}, "--jobs: at least 1"},
        {{"--net", "10.0.0.1", "--retry-failed", "x", "test"}, "--retry-failed: not a number"},
        {{"--net", "10.0.0.1", "--com", "", "test"}, "--com: no port name given"},
        {{"--found", "--found", "test"}, "--found given twice"},
        {{"--found", "--packet-size", "65535", "update", "fw.bin"}, "--packet-size: at most 65495 with --net"},
        {{"--no-identify", "search"}, "--no-identify does not belong to the command search"},
    };
    for (const auto& c : cases) {
        KvCliRequest request;
        QString error;
        // This goes through the targets step too, because the faults inside a file are found when
        // it is read, after the arguments themselves have parsed.
        EXPECT_EQ(parseAndLoad(c.args, &request, &error), KvCliParse::UsageError) << c.says.toStdString();
        EXPECT_TRUE(error.contains(c.says)) << error.toStdString() << " / expected: " << c.says.toStdString();
    }
}

// ---------------------------------------------------------------- messages

namespace {

// Gives back the exact bytes a writer puts out for these messages, with the terminal case chosen
// by a flag, so no real terminal is needed.
QByteArray written(bool terminal, const QStringList& messages)
{
    std::FILE* file = std::tmpfile();
    {
        // The writer lives in its own block so that it is destroyed before the file is read. On a
        // terminal a last progress message leaves its line open, and the line feed that closes it
        // comes from the writer's end.
        KvCliMessageWriter writer(file, terminal);
        for (const QString& m : messages)
            writer.write(m);
    }
    // Nothing has moved the file position since the last write, so it equals the number of bytes
    // written.
    QByteArray text(static_cast<int>(std::ftell(file)), '\0');
    // Going back to the start also writes out what is buffered, and C requires such a step between
    // writing to a stream and reading from it.
    std::rewind(file);
    const size_t n = std::fread(text.data(), 1, static_cast<size_t>(text.size()), file);
    std::fclose(file);
    // Cuts off the zero bytes the buffer was filled with, should fewer bytes be read than were
    // counted.
    return text.left(static_cast<int>(n));
}

}  // namespace

TEST(CliMessages, ProgressSharesOneLineOnlyOnATerminal)
{
    // The order matters: two progress messages in a row, then a plain one that must end their
    // line, an empty one, and a progress message as the last.
    const QStringList messages = {"Open Port Success 127.0.0.1:5100", "0.00%", "51.20%", "Download Success", "",
                                  "12.50%"};
    EXPECT_EQ(written(false, messages), "Open Port Success 127.0.0.1:5100\n0.00%\n51.20%\nDownload Success\n\n12.50%\n");
    // The carriage return goes back to the start of the line and ESC [K clears the rest of it, so
    // a shorter text leaves nothing of a longer one. Download Success still replaces the progress
    // line, then ends it. The empty message after it finds no open line and is a bare line feed.
    EXPECT_EQ(written(true, messages), "Open Port Success 127.0.0.1:5100\n"
                                       "\r0.00%\x1b[K\r51.20%\x1b[K\rDownload Success\x1b[K\n"
                                       "\n"
                                       "\r12.50%\x1b[K\n");
    EXPECT_TRUE(KvCliMessageWriter::isProgress("100.00%"));
    EXPECT_FALSE(KvCliMessageWriter::isProgress("Read Success"));
    // One decimal is not enough: the messages taken as progress have two, as in 0.00% and 100.00%.
    EXPECT_FALSE(KvCliMessageWriter::isProgress("1.0%"));
}

TEST(CliMessages, ATerminalsProgressLineSaysTheRateAndTheTimeLeft)
{
    // The rate is moved bytes over elapsed time, and the time left is the remaining bytes over
    // that rate, rounded up. 524288 bytes in a second are 512 KB/s, and one byte more than a
    // second's worth already reads 00:02. At 1 KB/s, 4 MB take 4096 seconds, which is 1:08:16, and
    // hours appear only when needed. The shown texts start with two spaces, so they can follow a
    // percentage directly.
    const struct {
        quint64 moved, left;
        qint64 elapsedMs;
        const char* shown;
    } cases[] = {
        {524288, 524288, 1000, "  512 KB/s  00:01 left"},
        {524288, 524289, 1000, "  512 KB/s  00:02 left"},  // a second begun is a second left
        {3 << 20, 0, 1000, "  3.0 MB/s  00:00 left"},
        {1024, 4u << 20, 1000, "  1 KB/s  1:08:16 left"},
        {1 << 20, 1 << 20, 499, ""},  // too young to tell
        {0, 1 << 20, 5000, ""},       // nothing moved yet
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvCliRateAndTimeLeft(c.moved, c.left, c.elapsedMs), QString(c.shown)) << c.shown;
}

// ---------------------------------------------------------------- results

namespace {

// What a report wrote to a stream, once the stream is done with.
class CapturedStream {
public:
    // The object owns the temporary file and closes it, so a writer or report given get() must not
    // use the stream after this object has gone.
    CapturedStream() : file(std::tmpfile()) {}
    ~CapturedStream() { std::fclose(file); }
    std::FILE* get() const { return file; }
    QByteArray text() const
    {
        // Reports write through the same FILE, so their last bytes may still be in its buffer.
        std::fflush(file);
        // The position after the last write gives the size. Reading it all leaves the position at
        // the end again, so a second call finds the same bytes.
        QByteArray bytes(static_cast<int>(std::ftell(file)), '\0');
        std::rewind(file);
        bytes.truncate(static_cast<int>(std::fread(bytes.data(), 1, static_cast<size_t>(bytes.size()), file)));
        return bytes;
    }

private:
    std::FILE* file;
};

}  // namespace

TEST(CliResults, AnOutcomeKeepsTheKeysEachRecordHasAlwaysHad)
{
    // The command's result says "outcome" and where a transfer stood; the
    // operation log says "result" and names the files and the printer.
    KvCliOutcome failed;
    failed.command = KvCliCommand::Update;
    failed.exitStatus = 1;
    failed.hasOperation = true;
    // A reference, not a copy: the values set below land in failed, so the result object and the
    // log line are made from the same record.
    KvOperationOutcome& operation = failed.operation;
    operation.operation = KvOperation::Update;
    operation.result = KvOutcomeResult::Failed;
    operation.stage = KvOutcomeStage::Transfer;
    // The position goes into the result as transfer_done and transfer_total. The log line leaves
    // both out.
    operation.done = 384;
    operation.total = 1024;
    operation.reason = "no valid reply after 20 attempts";
    operation.warnings = QStringList{"finish request not acknowledged"};
    operation.port = "127.0.0.1:5100";
    operation.printer = "CorvaneSim";
    operation.files = QStringList{"fw.bin"};
    // The digests are matched to the files by index, so ab12 ends up in the same entry as fw.bin.
    operation.fileSha256 = QStringList{"ab12"};
    // A QJsonObject keeps its keys sorted, so the compact text is the same on each run and can be
    // compared as a whole.
    const auto compact = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    EXPECT_EQ(compact(KvCliJsonReport::resultObject(failed, QJsonObject())),
              "{\"cancelled\":false,\"command\":\"update\",\"exit_status\":1,\"outcome\":\"failed\","
              "\"reason\":\"no valid reply after 20 attempts\",\"stage\":\"transfer\",\"success\":false,"
              "\"transfer_done\":384,\"transfer_total\":1024,\"type\":\"result\","
              "\"warnings\":[\"finish request not acknowledged\"]}");
    // A fixed offset of 3600 seconds gives +01:00 in the text whatever time zone the machine is
    // in. The 678 milliseconds must be kept.
    const QDateTime time(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::OffsetFromUTC, 3600);
    EXPECT_EQ(kvOperationLogLine(operation, time),
              "{\"files\":[{\"name\":\"fw.bin\",\"sha256\":\"ab12\"}],\"operation\":\"update\","
              "\"port\":\"127.0.0.1:5100\",\"printer\":\"CorvaneSim\",\"reason\":\"no valid reply after 20 attempts\","
              "\"result\":\"failed\",\"stage\":\"transfer\",\"time\":\"2026-01-02T03:04:05.678+01:00\","
              "\"warnings\":[\"finish request not acknowledged\"]}");

    // A success has neither stage nor reason, and no position without a transfer.
    KvCliOutcome done;
    // The command, the operation and the exit status are left at their defaults, which come out as
    // test, test and 0.
    done.hasOperation = true;
    done.operation.result = KvOutcomeResult::Succeeded;
    done.operation.port = "com ttyS0";
    EXPECT_EQ(compact(KvCliJsonReport::resultObject(done, QJsonObject())),
              "{\"cancelled\":false,\"command\":\"test\",\"exit_status\":0,\"outcome\":\"succeeded\","
              "\"success\":true,\"type\":\"result\",\"warnings\":[]}");
    // The files stay as an empty list while the empty printer name is left out, so a reader of the
    // log must expect that key to be absent.
    EXPECT_EQ(kvOperationLogLine(done.operation, time),
              "{\"files\":[],\"operation\":\"test\",\"port\":\"com ttyS0\",\"result\":\"succeeded\","
              "\"time\":\"2026-01-02T03:04:05.678+01:00\",\"warnings\":[]}");
}

TEST(CliPorts, EachPortCarriesItsDeviceDescription)
{
    namespace fs = std::filesystem;
    QTemporaryDir root;
    const fs::path sys = fs::path(root.path().toStdString()) / "sys";
    // Builds a device directory with its strings, each ending in a line feed as in the real sysfs.
    // That line feed must not show up in the description.
    const auto usbDevice = [&](const std::string& dir, const std::string& manufacturer, const std::string& product) {
        fs::create_directories(sys / "devices" / dir);
        std::ofstream(sys / "devices" / dir / "idVendor") << "1a86\n";
        std::ofstream(sys / "devices" / dir / "manufacturer") << manufacturer << "\n";
        std::ofstream(sys / "devices" / dir / "product") << product << "\n";
    };
    // Links a class entry to its device the way sysfs does. The linked directory may lie below the
    // one that holds the strings: for ttyUSB0 they stand two levels up, for lp0 one, so the
    // listing has to climb to find them.
    const auto classEntry = [&](const std::string& entry, const std::string& device) {
        fs::create_directories(sys / "class" / entry);
        fs::create_directories(sys / "devices" / device);
        fs::create_directory_symlink(sys / "devices" / device, sys / "class" / entry / "device");
    };
    usbDevice("usb1/1-1", "QinHeng", "USB Serial");
    classEntry("tty/ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    // This device has no strings above it, so its plain line must end after the name, without a
    // tab.
    classEntry("tty/ttyS0", "pnp0/00:05");
    std::ofstream(sys / "class/tty/ttyS0/type") << "4\n";
    // A tab, and a C1 CSI as UTF-8 bytes: neither may reach the line.
    usbDevice("usb1/1-2", "ACME", "Label\tPrinter\xc2\x9b" "2J");
    classEntry("usbmisc/lp0", "usb1/1-2/1-2:1.0");
    // The listing now reads the made-up tree. No /devroot exists on disk here: it serves as the
    // prefix of the usb name that is printed.
    kvSetPortListingRoots(sys.c_str(), "/devroot");

    // The two reports run over the same tree, and the messages get a stream of their own, so a
    // stray message cannot hide among the ports.
    CapturedStream plainOut, plainErr, jsonOut;
    KvCliMessageWriter messages(plainErr.get(), false);
    KvCliPlainReport plain(messages, plainOut.get());
    KvCliJsonReport json(jsonOut.get());
    EXPECT_EQ(kvCliPrintPorts(plain), 0);
    EXPECT_EQ(kvCliPrintPorts(json), 0);
    // The roots are shared by the whole process. They are reset before the checks, so a failed
    // ASSERT below cannot leave the made-up tree in place for a later test.
    kvSetPortListingRoots(nullptr, nullptr);

    // Names first, as before; the description after a tab where one is known.
    EXPECT_EQ(plainOut.text(), "com ttyS0\n"
                               "com ttyUSB0\tQinHeng USB Serial\n"
                               "usb /devroot/usb/lp0\tACME Label?Printer?2J\n");
    EXPECT_TRUE(plainErr.text().isEmpty());
    const QList<QJsonObject> objects = kvJsonLines(jsonOut.text());
    // Three ports and the closing result object.
    ASSERT_EQ(objects.size(), 4);
    EXPECT_EQ(objects[1].value("name").toString(), "ttyUSB0");
    EXPECT_EQ(objects[1].value("kind").toString(), "com");
    EXPECT_EQ(objects[1].value("manufacturer").toString(), "QinHeng");
    EXPECT_EQ(objects[1].value("product").toString(), "USB Serial");
    // toString() gives an empty text for a missing key as well, so this accepts both a missing and
    // an empty serial number.
    EXPECT_EQ(objects[1].value("serial_number").toString(), "");
    EXPECT_EQ(objects[1].value("description").toString(), "QinHeng USB Serial");
    EXPECT_EQ(objects[2].value("kind").toString(), "usb");
    EXPECT_EQ(objects[3].value("type").toString(), "result");
    EXPECT_EQ(objects[3].value("ports").toInt(), 3);
}

TEST(CliSearchOutput, EveryReplyIsOneLineWhateverItsNameHolds)
{
    // A printer names itself: its bytes must not add lines or columns, nor
    // reach a terminal as control sequences.
    // C0 and DEL, C1 CSI and NEL as UTF-8, a lone 0x9B (CSI to an 8-bit
    // terminal), and text that is no control.
    const QByteArray name = "Office\tA\n\x1b[2J\x7f\xc2\x9b" "2J\xc2\x85\x9b" "1m \xc3\xa9\xe2\x80\x94";
    // The fields are, in order, the local address, the MAC, the printer's address and its name.
    const KvCliPrinterFound found{"10.0.0.1", "00-1B-2C-3D-4E-5F", "10.0.0.7", name};
    CapturedStream plainOut, plainErr, jsonOut;
    KvCliMessageWriter messages(plainErr.get(), false);
    KvCliPlainReport plain(messages, plainOut.get());
    ASSERT_TRUE(plain.printer(found));
    // Each control character becomes one question mark, also where it takes two bytes in UTF-8, as
    // C2 9B and C2 85 do. The lone 9B is not valid UTF-8 and becomes the replacement character EF
    // BF BD. The accented letter and the dash pass through, and the real tabs left are the three
    // between the columns.
    EXPECT_EQ(plainOut.text(),
              "10.0.0.1\t00-1B-2C-3D-4E-5F\t10.0.0.7\tOffice?A??[2J??2J?\xef\xbf\xbd" "1m \xc3\xa9\xe2\x80\x94\n");
    KvCliJsonReport json(jsonOut.get());
    ASSERT_TRUE(json.printer(found));
    const QList<QJsonObject> objects = kvJsonLines(jsonOut.text());
    ASSERT_EQ(objects.size(), 1);
    // JSON escapes control characters by itself, so here the name comes back whole, changed only
    // by the decoding from UTF-8.
    EXPECT_EQ(objects[0].value("name").toString(), QString::fromUtf8(name));
    EXPECT_EQ(objects[0].value("local_address").toString(), "10.0.0.1");
    EXPECT_EQ(objects[0].value("mac").toString(), "00-1B-2C-3D-4E-5F");
    EXPECT_EQ(objects[0].value("address").toString(), "10.0.0.7");
}

TEST(CliPortsOutput, EveryPortIsOneLineWhateverItsDeviceSays)
{
    // Device names and strings are the device's own, in any of the ways a
    // control character can travel.
    KvCliPortEntry entry;
    entry.kind = "usb";
    // The literal is split after 9b because a hex escape takes in all the hex digits that follow,
    // so the 1 would become part of it.
    entry.name = QString::fromUtf8("/dev/usb/lp\x1b[0\xc2\x9b" "1");
    entry.description = QString::fromUtf8("ACME\tLabel\nPrinter\xc2\x85\xc2\x9b" "2J");
    CapturedStream plainOut, plainErr;
    KvCliMessageWriter messages(plainErr.get(), false);
    KvCliPlainReport plain(messages, plainOut.get());
    ASSERT_TRUE(plain.port(entry));
    // The name is cleaned like the description. The one tab left is the separator between them,
    // and the line feed is the one at the end.
    EXPECT_EQ(plainOut.text(), "usb /dev/usb/lp?[0?1\tACME?Label?Printer??2J\n");
}
