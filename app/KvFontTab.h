#pragma once
// The window's Font tab: the table of font files to download (Cmd, Para,
// file) and its Add, Delete and move buttons' work, the list the download
// sends, and the rows kept in the settings file. It takes over the form's own
// table; the cells stay the operator's text until a download reads them.

#include "KvFontList.h"
#include "KvLineTabSources.h"

#include <QList>
#include <QObject>
#include <QString>

class QSettings;
class QTableWidget;
class QWidget;

class KvFontTab : public QObject, public KvFontSource {
    Q_OBJECT

public:
    KvFontTab(QTableWidget* table, QObject* parent);

    // Asks for font files and adds those whose name starts with an address,
    // then orders the list; a file without one is said in `message`.
    void addFiles(QWidget* dialogParent);
    // Takes away the current row, or the last when none is current.
    void removeRow();
    void moveRowUp();
    void moveRowDown();

    // The fonts to send, in the table's order, with paths the worker can
    // open; false with the reason when a row's Cmd or Para cell is not a
    // hexadecimal number of its range.
    bool fontsToSend(QList<KvDownloadFontParameters>* list, QString* refusal) const override;
    // The rows that read as fonts, as the table keeps their paths.
    QList<KvDownloadFontParameters> entries() const;
    void setEntries(const QList<KvDownloadFontParameters>& list);

    // The rows under the settings file's Font group.
    void loadSettings(const QSettings& settings);
    void saveSettings(QSettings& settings) const;

signals:
    // A line for the window's status line.
    void message(const QString& text);

private:
    // Reads the table; false with the reason when a row is refused. Without
    // `refusal` such rows are left out, never read as 0.
    bool readFontTable(QList<KvDownloadFontParameters>& list, QString* refusal) const;
    // The table's cells as typed, and the table rebuilt from such rows.
    QList<KvFontRow> fontRows() const;
    void setFontRows(const QList<KvFontRow>& rows);
    // Why the download refuses `row`, shown as row number `shownRow`.
    QString fontRowRefusal(int shownRow, const KvFontRow& row) const;

    QTableWidget* table;
};
