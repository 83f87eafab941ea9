#pragma once
// Font list rules shared by the Font tab and the configuration file: the
// order of entries, the address taken from a file name, and the cell texts.

#include "KvRecords.h"
#include "KvRequestDefaults.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>

class QTableWidget;

// Command code given to every font file the operator adds.
constexpr uint16_t kFontDefaultCommand = kvFontCommand;

// Commands in the order their fonts go to the printer; others come first.
constexpr std::array<uint16_t, 3> fontCommandOrder = {0xAD, 0x2D, 0xED};

// Strict order: command rank (outside the list first, ties between two
// outside commands by value), then parameter ascending, then the larger file
// first. Files are resolved against the executable's directory.
bool fontLessThan(const KvDownloadFontParameters& a, const KvDownloadFontParameters& b);

// Sorts in the order of fontLessThan, taking each file's size once, so a file
// that grows during the sort cannot make the order inconsistent.
void kvSortFontListInPlace(QList<KvDownloadFontParameters>& list);

// One row of the Font table as the operator sees it. The cells stay text,
// so a Cmd or Para that is no number keeps what was typed through a re-sort
// and a restart, and the download refuses that row instead of sending to 0.
struct KvFontRow {
    QString cmd;
    QString para;
    QString fileName;
    // The text a cell was loaded with when the settings file held it as text
    // where a number belongs; null for a cell loaded as a number, built from
    // an entry or edited since. While the cell still shows exactly that text
    // it is no number to send, whatever it looks like: the file never said
    // it was one.
    QString cmdStoredAsText;
    QString paraStoredAsText;
};

// How the download reads one cell.
enum class KvFontCellState {
    Number,       // a hexadecimal number in range
    NoNumber,     // not one
    StoredAsText, // still the text the settings file held for it
};

KvFontCellState kvFontCellState(const QString& text, const QString& storedAsText, uint32_t maximum,
                                uint32_t* value);
KvFontCellState kvFontCmdState(const KvFontRow& row, uint32_t* cmd);
KvFontCellState kvFontParaState(const KvFontRow& row, uint32_t* para);

KvFontRow kvFontRowFromEntry(const KvDownloadFontParameters& entry);

// False unless both the row's Cmd and Para are numbers (KvFontCellState::Number).
bool kvFontEntryFromRow(const KvFontRow& row, KvDownloadFontParameters* entry);

// Rows whose numbers cannot be read come first, in their own order, where
// the operator sees them; the others follow in the order of
// kvSortFontListInPlace.
void kvSortFontRowsInPlace(QList<KvFontRow>& rows);

QString kvFontCmdText(uint16_t cmd);   // "0x%02X"
QString kvFontParaText(uint32_t para); // "0x%06X"

// A cell's hexadecimal number ("0x" optional, either case) when it is one and
// does not exceed `maximum`.
bool kvParseFontCell(const QString& text, uint32_t maximum, uint32_t* value);

// Moves row `from` so that it lands before insertion position `to`, counted
// before the row is taken out (so one step down is from + 2). Cell items move
// with the row. Does nothing for positions out of range.
void moveTableRow(QTableWidget* table, int from, int to);
