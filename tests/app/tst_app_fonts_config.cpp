// Font list rules, row moves in the real table and the settings location.

#include "KvConfigLocation.h"
#include "KvFontList.h"
#include "KvFontName.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

KvDownloadFontParameters entry(uint16_t cmd, uint32_t para, const QString& filename = QString())
{
    KvDownloadFontParameters e;
    e.cmd = cmd;
    e.para = para;
    e.filename = filename;
    return e;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, int size)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(size, 'f'));
    return path;
}

QStringList columnTexts(const QTableWidget& table, int column)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts << (table.item(row, column) ? table.item(row, column)->text() : QString());
    return texts;
}

void fillTable(QTableWidget& table, const QStringList& names)
{
    table.setColumnCount(2);
    table.setRowCount(names.size());
    for (int row = 0; row < names.size(); ++row) {
        table.setItem(row, 0, new QTableWidgetItem(names[row]));
        table.setItem(row, 1, new QTableWidgetItem(names[row].toLower()));
    }
}

} // namespace

TEST(FontList, AddressFromFileName)
{
    struct Case {
        const char* path;
        bool found;
        uint32_t para;
    } cases[] = {
        {"(1A0000)GB2312.bin", true, 0x1A0000},
        {"/some/dir/(1A0000)GB2312.bin", true, 0x1A0000},
        {"/x/(20000)a.b.bin", true, 0x20000},
        {"(FFFFFFFF)top.bin", true, 0xFFFFFFFFu},
        {"(20000)a.b.bin", true, 0x20000},
        {"(0x3000)x.bin", true, 0x3000},
        {"(80000000)x.bin", true, 0x80000000u}, // full unsigned range
        {"(FFFFFFFF)x.bin", true, 0xFFFFFFFFu},
        {"(0)boot.bin", true, 0},               // 0 only when the name says so
        // No "(HEX)" at the start: no address, never one made up from the name.
        {"font.bin", false, 0},
        {"GB2312.bin", false, 0},               // not 0xB2312
        {"face.bin", false, 0},                 // not 0xACE
        {"A1000.bin", false, 0},
        {"/(1000)dir/font.bin", false, 0},      // the folder's name does not count
        {"(100000000)x.bin", false, 0},         // does not fit 32 bits
        {"(-10)x.bin", false, 0},
        {"()x.bin", false, 0},
        {"().bin", false, 0},
        {"(100000000)big.bin", false, 0},
        {"(12G4)x.bin", false, 0},
        {"x(1000)y.bin", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t para = 0xDEADBEEF;
        EXPECT_EQ(kvFontAddressFromFileName(c.path, &para), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(para, c.para) << c.path;
        }
    }
}

TEST(FontList, CellTexts)
{
    EXPECT_EQ(kvFontCmdText(0x2D), "0x2D");
    EXPECT_EQ(kvFontCmdText(0xAD), "0xAD");
    EXPECT_EQ(kvFontCmdText(0x5), "0x05");
    EXPECT_EQ(kvFontParaText(0), "0x000000");
    EXPECT_EQ(kvFontParaText(0x1A0000), "0x1A0000");
    EXPECT_EQ(kvFontParaText(0x1000000), "0x1000000");
    EXPECT_EQ(kvFontParaText(0x80000000u), "0x80000000");

    struct Case {
        const char* text;
        uint32_t maximum;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"2d", 0xFFFF, true, 0x2D},          {"0x2D", 0xFFFF, true, 0x2D},
        {"0X2d", 0xFFFF, true, 0x2D},        {"FFFF", 0xFFFF, true, 0xFFFF},
        {"10000", 0xFFFF, false, 0},         {"0x80000000", 0xFFFFFFFF, true, 0x80000000u},
        {"FFFFFFFF", 0xFFFFFFFF, true, 0xFFFFFFFFu}, {"100000000", 0xFFFFFFFF, false, 0},
        {"", 0xFFFFFFFF, false, 0},          {"zz", 0xFFFFFFFF, false, 0},
        {"0x", 0xFFFFFFFF, false, 0},        {"-1", 0xFFFFFFFF, false, 0},
        {"12 34", 0xFFFFFFFF, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(kvParseFontCell(c.text, c.maximum, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(FontList, OrderByCommandRankThenAddressThenLargerFile)
{
    QTemporaryDir dir;
    const QString big = writeFile(dir, "big.bin", 300);
    const QString small = writeFile(dir, "small.bin", 10);
    const QString missing = dir.filePath("missing.bin");

    QList<KvDownloadFontParameters> list = {
        entry(0xED, 0),          entry(0x2D, 0x100000), entry(0x2D, 0x020000, small),
        entry(0x2D, 0x020000, missing), entry(0x2D, 0x020000, big), entry(0xAD, 5),
        entry(0x11, 9),          entry(0x10, 1),        entry(0x2D, 0x80000000u),
    };
    kvSortFontListInPlace(list);

    QStringList got;
    for (const KvDownloadFontParameters& e : list)
        got << QString::asprintf("%02X:%X:%s", unsigned(e.cmd), unsigned(e.para),
                                 qPrintable(e.filename.section('/', -1)));
    const QStringList expected = {
        "10:1:", "11:9:", // outside the command list first, by command value
        "AD:5:",
        "2D:20000:big.bin", "2D:20000:small.bin", "2D:20000:missing.bin",
        "2D:100000:", "2D:80000000:",
        "ED:0:",
    };
    EXPECT_EQ(got, expected);

    // The comparison agrees with the sort and is a strict order.
    for (int i = 0; i < list.size(); ++i) {
        EXPECT_FALSE(fontLessThan(list[i], list[i]));
        for (int j = i + 1; j < list.size(); ++j)
            EXPECT_FALSE(fontLessThan(list[j], list[i])) << i << " " << j;
    }
}

TEST(FontList, MoveTableRowMovesTheItemsThemselves)
{
    QTableWidget table;
    fillTable(table, {"A", "B", "C"});
    QTableWidgetItem* b = table.item(1, 0);
    b->setText("B edited");

    moveTableRow(&table, 1, 3); // one step down from the row before the last
    EXPECT_EQ(columnTexts(table, 0), (QStringList{"A", "C", "B edited"}));
    EXPECT_EQ(columnTexts(table, 1), (QStringList{"a", "c", "b"}));
    EXPECT_EQ(table.item(2, 0), b);
    EXPECT_EQ(table.currentRow(), 2);

    moveTableRow(&table, 2, 1); // one step up
    EXPECT_EQ(columnTexts(table, 0), (QStringList{"A", "B edited", "C"}));
    EXPECT_EQ(table.currentRow(), 1);
}

TEST(FontList, MoveTableRowIgnoresPositionsOutOfRange)
{
    QTableWidget table;
    fillTable(table, {"A", "B", "C"});
    const QStringList before = columnTexts(table, 0);
    const int moves[][2] = {{0, -1}, {2, 4}, {-1, 1}, {1, 1}, {3, 0}};
    for (const auto& m : moves) {
        moveTableRow(&table, m[0], m[1]);
        EXPECT_EQ(columnTexts(table, 0), before) << m[0] << "->" << m[1];
    }
    moveTableRow(nullptr, 0, 1); // no table: nothing to do
}

TEST(ConfigLocation, BesideTheExecutableWhenWritableElseUserDirectory)
{
    QTemporaryDir appDir;
    QTemporaryDir userDir;
    EXPECT_EQ(kvConfigFilePath(appDir.path(), "corvane", userDir.path()), appDir.path() + "/corvane.ini");

    // An existing file there stays the first choice.
    writeFile(appDir, "corvane.ini", 1);
    EXPECT_EQ(kvConfigFilePath(appDir.path(), "corvane", userDir.path()), appDir.path() + "/corvane.ini");

    // A directory that cannot take the file (here: one that does not exist,
    // as unwritable as /usr/bin is to a user).
    const QString gone = appDir.filePath("not-there");
    EXPECT_EQ(kvConfigFilePath(gone, "corvane", userDir.path()), userDir.path() + "/corvane.ini");

    // A directory where the file's name is taken by something else.
    QDir(appDir.path()).mkdir("taken.ini");
    EXPECT_EQ(kvConfigFilePath(appDir.path(), "taken", userDir.path()), userDir.path() + "/taken.ini");
}

namespace {

// In a death test's child: the preset beside the program can be read but
// not written (as root nothing is unwritable, so the child gives root up).
[[noreturn]] void lookAtALockedPreset(const QString& appDir, const QString& userDir)
{
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        std::_Exit(3);
    const bool savedToUser = kvConfigFilePath(appDir, "corvane", userDir) == userDir + "/corvane.ini";
    const bool readBeside = kvConfigReadFilePath(appDir, "corvane", userDir) == appDir + "/corvane.ini";
    std::fprintf(stderr, "saved to the user directory: %d, read beside the program: %d\n", savedToUser, readBeside);
    std::_Exit(0);
}

}  // namespace

TEST(ConfigLocation, ALockedPresetIsReadAndSavingGoesToTheUserDirectory)
{
    QTemporaryDir appDir;
    QTemporaryDir userDir;
    // Nothing beside the program yet: both go to the one place.
    EXPECT_EQ(kvConfigReadFilePath(appDir.path(), "corvane", userDir.path()), appDir.path() + "/corvane.ini");

    writeFile(appDir, "corvane.ini", 1);
    QFile::setPermissions(appDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                             | QFile::ExeOther);
    QFile::setPermissions(appDir.filePath("corvane.ini"), QFile::ReadOwner | QFile::ReadOther);
    EXPECT_EXIT(lookAtALockedPreset(appDir.path(), userDir.path()), ::testing::ExitedWithCode(0),
                "saved to the user directory: 1, read beside the program: 1");

    // A directory in the file's place is nothing to read.
    QDir(appDir.path()).mkdir("taken.ini");
    EXPECT_EQ(kvConfigReadFilePath(appDir.path(), "taken", userDir.path()), userDir.path() + "/taken.ini");
}

