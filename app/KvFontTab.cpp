#include "KvFontTab.h"

#include "KvFontName.h"
#include "KvPathFunctions.h"
#include "KvWindowTexts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <algorithm>

namespace {

// A configuration file is the operator's, but a corrupt count must not make
// the start-up loop run for ever; no printer takes this many font files.
constexpr int kMostFontEntries = 4096;

enum FontColumn { FontCmdColumn = 0, FontParaColumn = 1, FontFileColumn = 2, FontColumnCount = 3 };

QString cellText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

QString fontCountKey()
{
    return QStringLiteral("/Font/FileCount");
}

QString fontKey(int index, const char* name)
{
    return QString::asprintf("/Font/%d/%s", index, name);
}

QString fontTextKey(int index, const char* name)
{
    return fontKey(index, name) + QStringLiteral("Text");
}

// What a Font cell was loaded with: its text, and that text again when the
// settings file held it as text (KvFontRow::cmdStoredAsText).
struct StoredFontCell {
    QString text;
    QString storedAsText;
};

// A missing number reads as 0, as it always has, and a decimal number in
// range is shown in the cell's own form. Anything else the file holds, under
// the number key or under the text key, comes back as its text and stays
// refused until the operator edits the cell: "abc" stored where a decimal
// number belongs was never the number 0xABC.
template <typename Format>
StoredFontCell storedFontCell(const QSettings& settings, int index, const char* name, uint32_t maximum,
                              Format format)
{
    const QString textKey = fontTextKey(index, name);
    if (settings.contains(textKey)) {
        const QString text = settings.value(textKey).toString();
        return {text, text};
    }
    const QString stored = settings.value(fontKey(index, name), 0).toString();
    bool ok = false;
    const uint value = stored.toUInt(&ok, 10);
    if (ok && value <= maximum)
        return {format(value), QString()};
    return {stored, stored};
}

// A number to send is stored as a decimal number under its key; any other
// cell keeps its text under the text key, so it is refused after a restart
// as it is now.
void storeFontCell(QSettings& settings, int index, const char* name, const QString& text,
                   const QString& storedAsText, uint32_t maximum)
{
    uint32_t value = 0;
    if (kvFontCellState(text, storedAsText, maximum, &value) == KvFontCellState::Number) {
        settings.setValue(fontKey(index, name), uint(value));
        settings.remove(fontTextKey(index, name));
    } else {
        settings.setValue(fontTextKey(index, name), text);
        settings.remove(fontKey(index, name));
    }
}

// Where a Font cell keeps KvFontRow's stored-as-text.
constexpr int kStoredAsTextRole = Qt::UserRole;

QTableWidgetItem* fontCellItem(const QString& text, const QString& storedAsText)
{
    auto* item = new QTableWidgetItem(text);
    if (!storedAsText.isNull())
        item->setData(kStoredAsTextRole, storedAsText);
    return item;
}

QString cellStoredAsText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->data(kStoredAsTextRole).toString() : QString();
}

// An edit the operator commits makes the cell theirs, even when it leaves
// the text as it was: typing "abc" means the number 0xABC.
class FontCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        QStyledItemDelegate::setModelData(editor, model, index);
        model->setData(index, QVariant(), kStoredAsTextRole);
    }
};

} // namespace

KvFontTab::KvFontTab(QTableWidget* table_, QObject* parent) : QObject(parent), table(table_)
{
    table->setItemDelegate(new FontCellDelegate(table));
}

// ---- Rows ----------------------------------------------------------------------

void KvFontTab::setEntries(const QList<KvDownloadFontParameters>& list)
{
    QList<KvFontRow> rows;
    for (const KvDownloadFontParameters& entry : list)
        rows.append(kvFontRowFromEntry(entry));
    setFontRows(rows);
}

QList<KvDownloadFontParameters> KvFontTab::entries() const
{
    QList<KvDownloadFontParameters> list;
    readFontTable(list, nullptr);
    return list;
}

bool KvFontTab::fontsToSend(QList<KvDownloadFontParameters>* list, QString* refusal) const
{
    // A cell that is no number must not send a font to address 0.
    if (!readFontTable(*list, refusal))
        return false;
    for (KvDownloadFontParameters& entry : *list)
        entry.filename = kvToAbsoluteFromApplication(entry.filename);
    return true;
}

void KvFontTab::setFontRows(const QList<KvFontRow>& rows)
{
    table->clear();
    // Long paths keep their end, the file name, in view.
    table->setTextElideMode(Qt::ElideLeft);
    table->setRowCount(rows.size());
    table->setColumnCount(FontColumnCount);
    table->setHorizontalHeaderLabels({tr("Cmd"), tr("Para"), tr("File")});
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(FontCmdColumn, 40);
    table->setColumnWidth(FontParaColumn, 80);
    table->setColumnWidth(FontFileColumn, 260);
    for (int row = 0; row < rows.size(); ++row) {
        const KvFontRow& shown = rows.at(row);
        table->setItem(row, FontCmdColumn, fontCellItem(shown.cmd, shown.cmdStoredAsText));
        table->setItem(row, FontParaColumn, fontCellItem(shown.para, shown.paraStoredAsText));
        table->setItem(row, FontFileColumn, new QTableWidgetItem(shown.fileName));
    }
}

QList<KvFontRow> KvFontTab::fontRows() const
{
    QList<KvFontRow> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        KvFontRow shown;
        shown.cmd = cellText(table, row, FontCmdColumn);
        shown.para = cellText(table, row, FontParaColumn);
        shown.fileName = cellText(table, row, FontFileColumn);
        shown.cmdStoredAsText = cellStoredAsText(table, row, FontCmdColumn);
        shown.paraStoredAsText = cellStoredAsText(table, row, FontParaColumn);
        rows.append(shown);
    }
    return rows;
}

bool KvFontTab::readFontTable(QList<KvDownloadFontParameters>& list, QString* refusal) const
{
    const QList<KvFontRow> rows = fontRows();
    list.clear();
    for (int row = 0; row < rows.size(); ++row) {
        KvDownloadFontParameters entry;
        if (kvFontEntryFromRow(rows.at(row), &entry)) {
            list.append(entry);
            continue;
        }
        if (!refusal)
            continue;
        // Rows are numbered as the table shows them, from 1.
        *refusal = fontRowRefusal(row + 1, rows.at(row));
        return false;
    }
    return true;
}

QString KvFontTab::fontRowRefusal(int shownRow, const KvFontRow& row) const
{
    uint32_t value = 0;
    const KvFontCellState cmd = kvFontCmdState(row, &value);
    const bool cmdRefused = cmd != KvFontCellState::Number;
    const KvFontCellState state = cmdRefused ? cmd : kvFontParaState(row, &value);
    const QString column = cmdRefused ? tr("Cmd") : tr("Para");
    const QString text = cmdRefused ? row.cmd : row.para;
    if (state == KvFontCellState::StoredAsText)
        return tr("Download Refused: row %1 has %2 \"%3\" as the settings file held it, as text; edit the cell to send it")
            .arg(shownRow)
            .arg(column, text);
    return tr("Download Refused: row %1 has no hexadecimal %2 (\"%3\")").arg(shownRow).arg(column, text);
}

// ---- Buttons -------------------------------------------------------------------

void KvFontTab::addFiles(QWidget* dialogParent)
{
    const QStringList paths =
        QFileDialog::getOpenFileNames(dialogParent, tr("Select File"), QString(), kvBinaryFileFilter());
    if (paths.isEmpty())
        return;
    QList<KvFontRow> rows;
    QStringList refused;
    for (const QString& path : paths) {
        KvDownloadFontParameters entry;
        entry.cmd = kFontDefaultCommand;
        if (!kvFontAddressFromFileName(path, &entry.para)) {
            refused << QFileInfo(path).fileName();
            continue;
        }
        entry.filename = kvToRelativeToApplication(path);
        rows.append(kvFontRowFromEntry(entry));
    }
    if (!refused.isEmpty())
        emit message(
            tr("Font Refused: no \"(HEX)\" address at the start of %1").arg(refused.join(QStringLiteral(", "))));
    rows += fontRows();
    kvSortFontRowsInPlace(rows);
    setFontRows(rows);
}


void KvFontTab::removeRow()
{
    int row = table->currentRow();
    if (row < 0)
        row = table->rowCount() - 1;
    if (row < 0)
        return;
    table->removeRow(row);
    row = std::min(row, table->rowCount() - 1);
    table->selectRow(row);
    table->setFocus(Qt::OtherFocusReason);
}

void KvFontTab::moveRowUp()
{
    const int current = table->currentRow();
    moveTableRow(table, current, current - 1);
}

void KvFontTab::moveRowDown()
{
    // Insertion position counted before the row leaves: two below for one step.
    const int current = table->currentRow();
    moveTableRow(table, current, current + 2);
}

// ---- Settings ------------------------------------------------------------------

// A number cell is stored as a decimal number under its key, as it always
// was; a cell that is no number to send keeps its text under a key of its
// own, so a cell the download refuses is still there, and still refused,
// after a restart.
void KvFontTab::loadSettings(const QSettings& settings)
{
    const int count = std::min(settings.value(fontCountKey()).toInt(), kMostFontEntries);
    QList<KvFontRow> rows;
    for (int i = 0; i < count; ++i) {
        const StoredFontCell cmd = storedFontCell(settings, i, "Cmd", 0xFFFFu, kvFontCmdText);
        const StoredFontCell para = storedFontCell(settings, i, "Para", 0xFFFFFFFFu, kvFontParaText);
        KvFontRow row;
        row.cmd = cmd.text;
        row.cmdStoredAsText = cmd.storedAsText;
        row.para = para.text;
        row.paraStoredAsText = para.storedAsText;
        row.fileName = settings.value(fontKey(i, "FileName")).toString();
        rows.append(row);
    }
    setFontRows(rows);
}

void KvFontTab::saveSettings(QSettings& settings) const
{
    const QList<KvFontRow> rows = fontRows();
    settings.setValue(fontCountKey(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        storeFontCell(settings, i, "Cmd", rows.at(i).cmd, rows.at(i).cmdStoredAsText, 0xFFFFu);
        storeFontCell(settings, i, "Para", rows.at(i).para, rows.at(i).paraStoredAsText, 0xFFFFFFFFu);
        settings.setValue(fontKey(i, "FileName"), rows.at(i).fileName);
    }
}
