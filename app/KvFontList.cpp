/*
 * Orders font entries, converts them to and from the text rows of the table, and moves table rows.
 * Sorting rows goes through kvFontEntryFromRow, kvSortFontListInPlace and kvFontRowFromEntry, so a
 * readable row comes back with its numbers rewritten in the standard form. The cell checks all end
 * in kvParseFontCell, which decides what counts as a number.
 */
#include "KvFontList.h"

#include "KvPathFunctions.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTableWidget>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

int commandRank(uint16_t cmd)
{
    // 0xAD gives 0 and 0xED gives 2; a command outside the list gives -1 and so sorts ahead of
    // them.
    const auto it = std::find(fontCommandOrder.begin(), fontCommandOrder.end(), cmd);
    return it == fontCommandOrder.end() ? -1 : int(it - fontCommandOrder.begin());
}

qint64 fontFileSize(const KvDownloadFontParameters& entry)
{
    return QFile(kvToAbsoluteFromApplication(entry.filename)).size();
}

// Everything the order looks at, in comparison order; the size is negated
// because the larger file goes first.
using FontOrderKey = std::tuple<int, uint16_t, uint32_t, qint64>;

FontOrderKey orderKey(const KvDownloadFontParameters& entry, qint64 size)
{
    // Tuples compare from left to right, so sizes matter only when command and parameter tie: 300
    // and 200 bytes become -300 and -200, which puts the larger first.
    return FontOrderKey(commandRank(entry.cmd), entry.cmd, entry.para, -size);
}

} // namespace

bool fontLessThan(const KvDownloadFontParameters& a, const KvDownloadFontParameters& b)
{
    // The disk is read only for a tie; otherwise both keys carry size 0.
    if (a.cmd != b.cmd || a.para != b.para)
        return orderKey(a, 0) < orderKey(b, 0);
    return fontFileSize(a) > fontFileSize(b);
}

void kvSortFontListInPlace(QList<KvDownloadFontParameters>& list)
{
    std::vector<std::pair<FontOrderKey, KvDownloadFontParameters>> keyed;
    keyed.reserve(size_t(list.size()));
    for (const KvDownloadFontParameters& entry : list)
        keyed.emplace_back(orderKey(entry, fontFileSize(entry)), entry);
    // Stable, so entries with equal keys keep their list order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    list.clear();
    for (auto& item : keyed)
        list.append(item.second);
}

KvFontRow kvFontRowFromEntry(const KvDownloadFontParameters& entry)
{
    KvFontRow row;
    row.cmd = kvFontCmdText(entry.cmd);
    row.para = kvFontParaText(entry.para);
    row.fileName = entry.filename;
    return row;
}

KvFontCellState kvFontCellState(const QString& text, const QString& storedAsText, uint32_t maximum,
                                uint32_t* value)
{
    // Parsing comes first, so *value is filled for StoredAsText too; callers must check the state
    // before using it.
    if (!kvParseFontCell(text, maximum, value))
        return KvFontCellState::NoNumber;
    // Null means no stored text, which differs from an empty one.
    if (!storedAsText.isNull() && text == storedAsText)
        return KvFontCellState::StoredAsText;
    return KvFontCellState::Number;
}

KvFontCellState kvFontCmdState(const KvFontRow& row, uint32_t* cmd)
{
    return kvFontCellState(row.cmd, row.cmdStoredAsText, 0xFFFFu, cmd);
}

KvFontCellState kvFontParaState(const KvFontRow& row, uint32_t* para)
{
    return kvFontCellState(row.para, row.paraStoredAsText, 0xFFFFFFFFu, para);
}

bool kvFontEntryFromRow(const KvFontRow& row, KvDownloadFontParameters* entry)
{
    uint32_t cmd = 0;
    uint32_t para = 0;
    // Both cells must pass before *entry is touched, so a refused row leaves it as it was.
    if (kvFontCmdState(row, &cmd) != KvFontCellState::Number || kvFontParaState(row, &para) != KvFontCellState::Number)
        return false;
    entry->cmd = uint16_t(cmd);
    entry->para = para;
    entry->filename = row.fileName;
    return true;
}

void kvSortFontRowsInPlace(QList<KvFontRow>& rows)
{
    QList<KvFontRow> unreadable;
    QList<KvDownloadFontParameters> entries;
    for (const KvFontRow& row : rows) {
        KvDownloadFontParameters entry;
        if (kvFontEntryFromRow(row, &entry))
            entries.append(entry);
        else
            unreadable.append(row);
    }
    kvSortFontListInPlace(entries);
    rows = unreadable;
    for (const KvDownloadFontParameters& entry : entries)
        rows.append(kvFontRowFromEntry(entry));
}

QString kvFontCmdText(uint16_t cmd)
{
    // Two digits are a minimum: 0x5 shows as 0x05, 0x1234 in full.
    return QString::asprintf("0x%02X", unsigned(cmd));
}

QString kvFontParaText(uint32_t para)
{
    return QString::asprintf("0x%06X", unsigned(para));
}

bool kvParseFontCell(const QString& text, uint32_t maximum, uint32_t* value)
{
    // Unsigned conversion: addresses of 0x80000000 and above are valid, and
    // a negative text is refused rather than wrapped.
    bool ok = false;
    // Base 16 applies without a prefix too, so "10" reads as 16.
    const uint parsed = text.toUInt(&ok, 16);
    if (!ok || parsed > maximum)
        return false;
    *value = parsed;
    return true;
}

void moveTableRow(QTableWidget* table, int from, int to)
{
    if (!table)
        return;
    table->setFocus(Qt::OtherFocusReason);
    const int rows = table->rowCount();
    // `to` may equal the row count, which moves the row to the end.
    if (from == to || from < 0 || to < 0 || from >= rows || to > rows)
        return;
    // Inserting above the source pushes it one row down.
    if (to < from)
        ++from;
    table->insertRow(to);
    // takeItem hands over ownership without deleting, so each item keeps its flags and data roles.
    // Moving row 1 with `to` 3 fills a new row 3, then removing row 1 leaves it at 2.
    for (int column = 0; column < table->columnCount(); ++column)
        table->setItem(to, column, table->takeItem(from, column));
    // Removing the source above the destination pulls it one row up.
    if (from < to)
        --to;
    table->removeRow(from);
    table->selectRow(to);
}
