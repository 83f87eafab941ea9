// Path functions, the hex dump and the dump file.

#include "KvDumpFile.h"
#include "KvHexDump.h"
#include "KvPathFunctions.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace {

// Both bases name a program file, not a directory. The last part is dropped before paths are
// resolved, so "a.bin" lands in C:/tools/app.
const QString kWinBase = QStringLiteral("C:/tools/app/prog.exe");
const QString kPosixBase = QStringLiteral("/opt/corvane/bin/corvane");
const QString kSep = QStringLiteral("/");

// Taking int lets a list hold values such as 0xFF, which would be a narrowing error in a braced
// list of signed char.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

// A file that cannot be opened gives the same empty result as an empty file, so compare the result
// with non-empty content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Shared leading directories are dropped and each remaining base directory becomes one "..". From
// /opt/corvane/bin nothing is shared with /tmp, hence three climbs. Another drive or an empty base
// returns the path unchanged.
TEST(PathFunctions, RelativeForms)
{
    struct Case {
        QString base, path, expected;
    } cases[] = {
        {kWinBase, "C:/tools/fw/a.bin", "../fw/a.bin"},
        {kWinBase, "C:/tools/app/a.bin", "a.bin"},
        {kWinBase, "C:/tools/app/sub/a.bin", "sub/a.bin"},
        {kWinBase, "D:/tools/fw/a.bin", "D:/tools/fw/a.bin"},
        {kWinBase, "c:/tools/app/a.bin", "c:/tools/app/a.bin"}, // drive letters compare case-sensitively
        {kPosixBase, "/opt/corvane/fonts/x.bin", "../fonts/x.bin"},
        {kPosixBase, "/tmp/x.bin", "../../../tmp/x.bin"},
        {QString(), "/tmp/x.bin", "/tmp/x.bin"},
        {kPosixBase, QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toRelativePath(c.base, c.path, kSep), c.expected) << c.base.toStdString() << " " << c.path.toStdString();
}

// Each leading ".." removes one directory from the base. From C:/tools/app two climbs leave C:/,
// and a third would remove the drive, so the result is empty. From /opt/corvane/bin three climbs
// reach the root and a fourth gives the empty string. Paths that are already absolute come back as
// they are.
TEST(PathFunctions, AbsoluteForms)
{
    struct Case {
        QString base, path, expected;
    } cases[] = {
        {kWinBase, "../fw/a.bin", "C:/tools/fw/a.bin"},
        {kWinBase, "a.bin", "C:/tools/app/a.bin"},
        {kWinBase, "D:/x/a.bin", "D:/x/a.bin"},
        {kWinBase, "/x/a.bin", "/x/a.bin"},
        {kWinBase, "../../a.bin", "C:/a.bin"},
        {kWinBase, "sub/../a.bin", "C:/tools/app/sub/../a.bin"}, // only leading ".." parts climb
        {kWinBase, "../../../../a.bin", QString()},              // more levels than the directory has
        // Climbing past the drive or root must not leave a path relative to
        // the working directory.
        {kWinBase, "../../../a.bin", QString()},
        {kPosixBase, "../../../x.bin", "/x.bin"},
        {kPosixBase, "../../../../x.bin", QString()},
        {kPosixBase, "../../x.bin", "/opt/x.bin"},
        {kPosixBase, QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toAbsolutePath(c.base, c.path, kSep), c.expected) << c.base.toStdString() << " " << c.path.toStdString();
}

TEST(PathFunctions, AbsoluteUndoesRelativeOnTheSameDrive)
{
    // The paths cover the program's own directory, a sibling, a tree with nothing in common, and a
    // file in the root, which needs all three climbs: ../../../x.bin.
    for (const QString& path : {QStringLiteral("/opt/corvane/bin/a.bin"), QStringLiteral("/opt/corvane/fonts/x.bin"),
                                QStringLiteral("/tmp/deep/er/x.bin"), QStringLiteral("/x.bin")}) {
        const QString relative = toRelativePath(kPosixBase, path, kSep);
        EXPECT_EQ(toAbsolutePath(kPosixBase, relative, kSep), path) << relative.toStdString();
    }
}

TEST(PathFunctions, ApplicationFormsAcceptBackslashes)
{
    // The directory depends on where the test binary runs, so the expected paths are built from
    // it.
    const QString dir = QCoreApplication::applicationDirPath();
    EXPECT_EQ(kvToAbsoluteFromApplication(QStringLiteral("sub\\fw.bin")), dir + "/sub/fw.bin");
    EXPECT_EQ(kvToRelativeToApplication(dir + "/sub/fw.bin"), QStringLiteral("sub/fw.bin"));
    EXPECT_EQ(kvToAbsoluteFromApplication(kvToRelativeToApplication(QStringLiteral("/tmp/a.bin"))),
              QStringLiteral("/tmp/a.bin"));
}

TEST(HexDump, RowLayout)
{
    // The address is printed as two 16-bit halves. 0x00 and 0xFF are not printable and appear as
    // the two spaces after "AB".
    EXPECT_EQ(formatHexDump(0x100, bytesOf({0x41, 0x42, 0x00, 0xFF}), 4),
              QStringLiteral("0000-0100  41 42 00 FF  AB  \n"));
    EXPECT_EQ(formatHexDump(0x100, QByteArray(), 0), QString());

    QByteArray full;
    for (int i = 0; i < 16; ++i)
        full.append(char(0x30 + i));
    EXPECT_EQ(formatHexDump(0, full, 16),
              QStringLiteral("0000-0000  30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  0123456789:;<=>?\n"));
}

TEST(HexDump, RowsFollowTheByteCountAndSplitTheAddress)
{
    // The second row starts at 0x1FFF8 + 0x10 = 0x20008, so the carry must reach the upper half:
    // 0001-FFF8 is followed by 0002-0008.
    const QString dump = formatHexDump(0x1FFF8, QByteArray(32, 'x'), 32);
    const QStringList rows = dump.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].startsWith("0001-FFF8  ")) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith("0002-0008  ")) << rows[1].toStdString();

    // 0xFFFFFFF8 + 0x10 is 0x100000008, which leaves 8 in 32 bits.
    const QStringList wrapped = formatHexDump(0xFFFFFFF8u, QByteArray(32, 'x'), 32).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(wrapped.size(), 2);
    EXPECT_TRUE(wrapped[1].startsWith("0000-0008  ")) << "addresses wrap modulo 2^32";

    // 1024 bytes at 16 per row make 64 rows, each ending in one newline.
    EXPECT_EQ(formatHexDump(0, QByteArray(1024, '\0'), 1024).count('\n'), 64);
}

TEST(HexDump, PrintableRangeIsSpaceToDelete)
{
    // Of the four spaces after "FF", two separate the columns and two stand for 0x1F and 0x20.
    // 0x7F passes through as itself, while 0x80 and 0xFF become the two spaces at the end.
    const QString dump = formatHexDump(0, bytesOf({0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF}), 7);
    EXPECT_EQ(dump, QStringLiteral("0000-0000  1F 20 41 7E 7F 80 FF    A~\x7F  \n"));
}

TEST(HexDump, ShortLastRowAndCountBeyondTheData)
{
    // 17 bytes: the second row holds one pair and its character right after it.
    EXPECT_TRUE(formatHexDump(0, QByteArray(17, 'z'), 17).endsWith("0000-0010  7A  z\n"));
    // A count larger than the data never reads past it.
    EXPECT_EQ(formatHexDump(0, QByteArray(2, 'a'), 100), formatHexDump(0, QByteArray(2, 'a'), 2));
}

TEST(DumpFile, WritesEveryByteAndReplacesAnOlderFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dump.bin");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old file is longer than the new data, so a write that did not replace it whole would
    // leave 3000 old bytes at the end.
    old.write(QByteArray(5000, 'o'));
    old.close();

    // Multiplying by 7 runs through all 256 byte values, including zero and newline, so a write
    // that stopped at a zero or translated line ends would show up.
    QByteArray data(2000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    EXPECT_EQ(writeDataToFile(path, data, data.size()), 2000);
    EXPECT_EQ(readAll(path), data);
}

TEST(DumpFile, UnwritablePathFailsWithoutCreatingAnything)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing-directory/dump.bin");
    // Failure is reported as -1, which cannot be confused with a byte count.
    EXPECT_EQ(writeDataToFile(path, QByteArray(2000, 'd'), 2000), -1);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(DumpFile, PartialWriteLeavesTheOldFileAndNoTemporary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dump.bin");
    const QByteArray previous(100, 'p');
    ASSERT_EQ(writeDataToFile(path, previous, previous.size()), 100);

    // A file-size limit makes the disk "full" after 4096 bytes: the write
    // fails part way, as on a full disk.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write returns an error instead.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowering just the soft limit keeps the hard limit as it was, so the saved value can be
    // restored without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit applies to the whole process, so the result is kept and checked after the limit is
    // lifted.
    const qint64 written = writeDataToFile(path, QByteArray(64 * 1024, 'n'), 64 * 1024);
    // The limit is restored before the handler, so the default action is not back in force while
    // the small limit still applies.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(written, -1);
    EXPECT_EQ(readAll(path), previous) << "a failed save keeps the previous dump whole";
    // Hidden files are listed too, so a leftover temporary with a leading dot would also fail the
    // test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"dump.bin"});
}
