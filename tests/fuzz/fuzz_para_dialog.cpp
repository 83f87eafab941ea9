// The Read dialog's three fields as anything an operator may type. Checks:
//  - Ok always confirms, whatever the texts, and never crashes;
//  - the values the window hands in (setParameters) come back unchanged
//    through Ok: addresses and lengths over all 32 bits, commands over the
//    non-negative range;
//  - a decimal, "0x" hexadecimal or leading-0 octal text of an address or
//    length reads as its value.
//
// Input: 12 bytes of numbers (cmd, para, len), then three texts separated
// by 0x00 bytes (UTF-8).
#include "paradialog.h"

#include "QtLeakSuppressions.h"

#include <QApplication>
#include <QLineEdit>
#include <QList>
#include <QPushButton>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

QLineEdit* field(ParaDialog& dialog, const char* name)
{
    QLineEdit* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
    if (!edit)
        std::abort();
    return edit;
}

void pressOk(ParaDialog& dialog)
{
    QPushButton* ok = dialog.findChild<QPushButton*>(QStringLiteral("pushButtonOk"));
    if (!ok)
        std::abort();
    ok->click();
    if (!dialog.isAccepted())
        std::abort();
}

void checkRoundTrip(int32_t cmd, uint32_t para, uint32_t len)
{
    ParaDialog dialog;
    dialog.setParameters(cmd, para, len);
    pressOk(dialog);
    if (dialog.cmd() != cmd || dialog.para() != para || dialog.len() != len)
        std::abort();
}

void checkTypedNumber(uint32_t value, uint8_t form)
{
    const QString texts[] = {QString::number(value), QStringLiteral("0x") + QString::number(value, 16),
                             QStringLiteral("0X") + QString::number(value, 16).toUpper(),
                             QStringLiteral("0") + QString::number(value, 8)};
    const QString& text = texts[form % 4];
    ParaDialog dialog;
    field(dialog, "lineEditPara")->setText(text);
    field(dialog, "lineEditLen")->setText(text);
    pressOk(dialog);
    if (dialog.para() != value || dialog.len() != value)
        std::abort();
}

void checkTypedTexts(const QList<QByteArray>& texts)
{
    ParaDialog dialog;
    const char* names[] = {"lineEditCmd", "lineEditPara", "lineEditLen"};
    for (int i = 0; i < 3 && i < texts.size(); ++i)
        field(dialog, names[i])->setText(QString::fromUtf8(texts.at(i)));
    pressOk(dialog);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);  // for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12)
        return 0;
    int32_t cmd;
    uint32_t para;
    uint32_t len;
    std::memcpy(&cmd, data, 4);
    std::memcpy(&para, data + 4, 4);
    std::memcpy(&len, data + 8, 4);
    // A command reads as a signed number, so only 0..0x7FFFFFFF comes back
    // from its "0x%X" text; addresses and lengths use all 32 bits.
    checkRoundTrip(cmd & 0x7FFFFFFF, para, len);
    checkTypedNumber(para, data[0]);
    checkTypedTexts(QByteArray(reinterpret_cast<const char*>(data + 12), int(size - 12)).split('\0'));
    return 0;
}
