// Font file names and font table cells as the operator may type them.
// Checks:
//  - a cell accepted by kvParseFontCell never exceeds its maximum, and the
//    window's own text of that value reads back to the same value;
//  - any file name is taken without harm, and a name built from any address
//    in the form font files carry, "(ADDRESS)tail.bin", yields that address;
//  - fontLessThan is a strict weak order over entries taken from the input.
//
// Input: byte 0 picks the maximum of the cell (16 or 32 bits); the rest is
// a text (UTF-8), also used as a file name, and as entry fields.
#include "KvFontList.h"
#include "KvFontName.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void checkCell(const QString& text, uint32_t maximum)
{
    uint32_t value = 0;
    if (!kvParseFontCell(text, maximum, &value))
        return;
    if (value > maximum)
        std::abort();
    uint32_t again = 0;
    const QString shown = maximum <= 0xFFFF ? kvFontCmdText(uint16_t(value)) : kvFontParaText(value);
    if (!kvParseFontCell(shown, maximum, &again) || again != value)
        std::abort();
}

// Any name is taken without harm; a name in the form font files carry,
// "(ADDRESS)tail.bin" with the address in either letter case, yields that
// address whatever the tail.
void checkFileName(const QString& name, uint32_t address, bool upperCase)
{
    uint32_t ignored = 0;
    kvFontAddressFromFileName(name, &ignored);
    const QString tail = name.section('/', -1).remove('.').remove('/');
    QString hex = QString::number(address, 16);
    if (upperCase)
        hex = hex.toUpper();
    const QString built = QStringLiteral("/fonts/(") + hex + QStringLiteral(")") + tail + QStringLiteral(".bin");
    uint32_t found = 0;
    if (!kvFontAddressFromFileName(built, &found) || found != address)
        std::abort();
}

KvDownloadFontParameters entryFrom(const uint8_t* bytes)
{
    KvDownloadFontParameters entry;
    // Commands mostly from the ordered list, sometimes outside it.
    const uint16_t commands[] = {0xAD, 0x2D, 0xED, bytes[0]};
    entry.cmd = commands[bytes[1] % 4];
    std::memcpy(&entry.para, bytes + 2, sizeof entry.para);
    entry.para &= 0x3;  // few values, so that ties happen
    return entry;
}

void checkOrder(const uint8_t* data, size_t size)
{
    if (size < 18)
        return;
    const KvDownloadFontParameters a = entryFrom(data);
    const KvDownloadFontParameters b = entryFrom(data + 6);
    const KvDownloadFontParameters c = entryFrom(data + 12);
    if (fontLessThan(a, a) || (fontLessThan(a, b) && fontLessThan(b, a)))
        std::abort();
    if (fontLessThan(a, b) && fontLessThan(b, c) && !fontLessThan(a, c))
        std::abort();
    // Incomparability must be transitive too.
    const auto equivalent = [](const KvDownloadFontParameters& x, const KvDownloadFontParameters& y) {
        return !fontLessThan(x, y) && !fontLessThan(y, x);
    };
    if (equivalent(a, b) && equivalent(b, c) && !equivalent(a, c))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The order resolves file names against the program's directory.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint32_t maximum = (data[0] & 1) ? 0xFFFFFFFFu : 0xFFFFu;
    uint32_t address = 0;
    std::memcpy(&address, data + 1, sizeof address);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 5), int(size - 5));
    checkCell(text, maximum);
    checkFileName(text, address, (data[0] & 2) != 0);
    checkOrder(data, size);
    return 0;
}
