// Targets files as they reach a line run: from regular files and from
// pipes, in one pass however long, and the same printer named twice found
// among a hundred thousand.

#include "KvTarget.h"
#include "KvTestQt.h"
#include "PtyPair.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

namespace {

// "net 10.X.Y.Z:5100" lines, each a printer of its own.
QByteArray netLines(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "net 10." + QByteArray::number(i / 65536) + '.' + QByteArray::number(i / 256 % 256) + '.'
                + QByteArray::number(i % 256) + ":5100\n";
    return text;
}

// A targets file read and parsed, as corvane-cli does it.
bool readTargets(const QString& path, QList<KvTarget>* targets, QString* error)
{
    QByteArray text;
    return kvReadTargetsBytes(path, &text, error)
           && kvParseTargetsText(text, kvTargetsSourceName(path), targets, error);
}

QStringList labels(const QList<KvTarget>& targets)
{
    QStringList shown;
    for (const KvTarget& target : targets)
        shown << target.kindName() + ' ' + target.label();
    return shown;
}

}  // namespace

TEST(LineTargets, AHundredThousandLinesAreReadAndCheckedForARepeatedPrinter)
{
    constexpr int kLines = 100000;
    // The last line names the first printer again.
    const QByteArray text = netLines(kLines) + "net 10.0.0.0\n";
    QList<KvTarget> targets;
    QString error;
    ASSERT_TRUE(kvParseTargetsText(text, "bench.txt", &targets, &error)) << error.toStdString();
    ASSERT_EQ(targets.size(), kLines + 1);
    ASSERT_TRUE(kvFindRepeatedTarget(targets, &error));
    EXPECT_EQ(error, "the same printer is named twice: net 10.0.0.0:5100 and net 10.0.0.0:5100");

    targets.removeLast();
    EXPECT_FALSE(kvFindRepeatedTarget(targets, &error));
}

TEST(LineTargets, APipeIsReadToItsEnd)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string text = "# bench\nnet 10.0.0.7:5101\ncom ttyS1\n";
    // The writer comes after the reader has begun to wait, as a shell's
    // "printf ... |" may.
    std::thread writer([&] {
        for (const char c : text)
            (void)!::write(ends[1], &c, 1);
        ::close(ends[1]);
    });
    QList<KvTarget> targets;
    QString error;
    const bool read = readTargets("/dev/fd/" + QString::number(ends[0]), &targets, &error);
    writer.join();
    ::close(ends[0]);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_EQ(labels(targets), QStringList({"net 10.0.0.7:5101", "com ttyS1"}));
}

TEST(LineTargets, BadFilesAreRefusedWithWhereAndWhy)
{
    QTemporaryDir dir;
    const QString bad = kvWriteFile(dir.path(), "bad.txt", "net 10.0.0.1\r\n\r\nlpt 1\r\n");
    const struct {
        QString path;
        QString says;
    } cases[] = {
        {bad, bad + ":3: expected net ADDRESS[:PORT], com NAME or usb PATH, not: lpt 1"},
        {dir.filePath("missing.txt"), "cannot read " + dir.filePath("missing.txt") + ": "},
        // A device that never ends is not read without end.
        {"/dev/zero", "/dev/zero is larger than 64 MiB: not a targets file"},
    };
    for (const auto& c : cases) {
        QList<KvTarget> targets;
        QString error;
        EXPECT_FALSE(readTargets(c.path, &targets, &error)) << c.path.toStdString();
        EXPECT_TRUE(error.startsWith(c.says)) << error.toStdString() << " / expected: " << c.says.toStdString();
    }
}

TEST(LineTargets, EverySpellingOfOneSerialDeviceIsOnePrinter)
{
    PtyPair line;
    ASSERT_TRUE(line.isValid());
    QTemporaryDir dir;
    const QString link = dir.filePath("bench-printer-3");
    ASSERT_TRUE(QFile::link(QString::fromStdString(line.slavePath()), link));
    const QString relative = QString::fromStdString(line.slaveName());  // "pts/N", under /dev
    const struct {
        KvTargetKind kind;
        QString name;
    } others[] = {
        {KvTargetKind::Com, QString::fromStdString(line.slavePath())},
        {KvTargetKind::Com, link},
        {KvTargetKind::Usb, QString::fromStdString(line.slavePath())},
    };
    for (const auto& other : others) {
        KvTarget first;
        first.kind = KvTargetKind::Com;
        first.name = relative;
        KvTarget second;
        second.kind = other.kind;
        second.name = other.name;
        QString error;
        EXPECT_TRUE(kvFindRepeatedTarget({first, second}, &error)) << other.name.toStdString();
        EXPECT_EQ(error, "the same printer is named twice: com " + relative + " and " + second.kindName() + ' '
                             + other.name);
    }
}

// A target's port record: a line's network printer carries only its address
// (its worker names it once looked up), the window's keeps its typed name and
// goes to the address a search heard; a name too long for a field refuses the
// whole record and says which field.
TEST(LineTargets, EachTargetGivesItsPortRecordOrTheFieldThatRefusedIt)
{
    const auto target = [](KvTargetKind kind, const QString& name, bool typed = false, const QString& heard = {}) {
        KvTarget t;
        t.kind = kind;
        t.name = name;
        t.netPort = 5101;
        t.namedAsTyped = typed;
        t.heardAddress = heard;
        return t;
    };
    const struct {
        KvTarget target;
        const char* name;   // the record's name field
        const char* where;  // net_ip, com_name or usb_path
    } fitting[] = {
        {target(KvTargetKind::Net, "printer.local"), "", "printer.local"},
        {target(KvTargetKind::Net, "printer.local", true), "printer.local:5101", "printer.local"},
        {target(KvTargetKind::Net, "LP-420", true, "192.0.2.7"), "LP-420:5101", "192.0.2.7"},
        {target(KvTargetKind::Com, "ttyUSB0"), "ttyUSB0", "ttyUSB0"},
        {target(KvTargetKind::Usb, "/dev/usb/lp1"), "/dev/usb/lp1", "/dev/usb/lp1"},
    };
    for (const auto& c : fitting) {
        KvIOPortConfiguration port;
        QString error;
        ASSERT_TRUE(kvTargetPortRecord(c.target, 57600, &port, &error)) << error.toStdString();
        EXPECT_STREQ(port.name, c.name);
        const char* where = c.target.kind == KvTargetKind::Net   ? port.net_ip
                            : c.target.kind == KvTargetKind::Com ? port.com_name
                                                                  : port.usb_path;
        EXPECT_STREQ(where, c.where);
        EXPECT_EQ(port.type, int(kvTargetPortType(c.target.kind)));
        EXPECT_EQ(port.net_port, c.target.kind == KvTargetKind::Net ? 5101 : 0);
        EXPECT_EQ(port.com_baudrate, c.target.kind == KvTargetKind::Com ? 57600 : 0);
    }

    const struct {
        KvTarget target;
        const char* field;
        int bytes;
        int most;
    } refused[] = {
        {target(KvTargetKind::Net, QString(304, 'a')), "net_ip", 304, 303},
        // Fits the address, not the name with ":5101".
        {target(KvTargetKind::Net, QString(295, 'b'), true), "name", 300, 299},
        // Only the typed name has to fit the name field; the heard address is short.
        {target(KvTargetKind::Net, QString(295, 'c'), true, "192.0.2.7"), "name", 300, 299},
        {target(KvTargetKind::Com, QString(300, 'd')), "name", 300, 299},
        {target(KvTargetKind::Com, QString(420, 'e')), "com_name", 420, 419},
        {target(KvTargetKind::Usb, QString(2716, 'f')), "usb_path", 2716, 2715},
    };
    for (const auto& c : refused) {
        KvIOPortConfiguration port;
        QString error;
        KvPortFieldRefusal refusal;
        EXPECT_FALSE(kvTargetPortRecord(c.target, 9600, &port, &error, &refusal)) << c.field;
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(refusal.field, c.field);
        EXPECT_EQ(refusal.bytes, c.bytes) << c.field;
        EXPECT_EQ(refusal.most, c.most) << c.field;
        EXPECT_EQ(port.type, 0) << "a refused record selects no channel";
    }
}
