// The read parameter dialog, driven through its real buttons and fields.

#include "paradialog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The name must be the object name of an existing QLineEdit: findChild returns null otherwise, and
// the callers use the result directly.
QLineEdit* field(ParaDialog& dialog, const char* name)
{
    return dialog.findChild<QLineEdit*>(name);
}

// Sends key events instead of calling setText, so the text goes through the same input handling as
// a user's typing. The field is cleared first because typed keys are added to what it already
// holds.
void typeInto(ParaDialog& dialog, const char* name, const QString& text)
{
    QLineEdit* edit = field(dialog, name);
    edit->clear();
    QTest::keyClicks(edit, text);
}

void click(ParaDialog& dialog, const char* name)
{
    QTest::mouseClick(dialog.findChild<QPushButton*>(name), Qt::LeftButton);
}

} // namespace

TEST(ParaDialog, FormDefaultsAndTheirValues)
{
    ParaDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "ParaDialog");
    EXPECT_EQ(dialog.size(), QSize(173, 121));
    EXPECT_EQ(field(dialog, "lineEditCmd")->text(), "0x2c");
    EXPECT_EQ(field(dialog, "lineEditPara")->text(), "0x0");
    EXPECT_EQ(field(dialog, "lineEditLen")->text(), "0x100");
    EXPECT_FALSE(dialog.isAccepted());

    dialog.show();
    click(dialog, "pushButtonOk");
    EXPECT_TRUE(dialog.isAccepted());
    EXPECT_FALSE(dialog.isVisible());
    // The getters parse the field texts: 0x2c is 2 * 16 + 12 = 44, and 0x100 is 256.
    EXPECT_EQ(dialog.cmd(), 44);
    EXPECT_EQ(dialog.para(), 0u);
    EXPECT_EQ(dialog.len(), 256u);
}

TEST(ParaDialog, SetParametersShowsUpperCaseHex)
{
    ParaDialog dialog;
    dialog.setParameters(0x2C, 0, 0x100);
    // The form's own default is "0x2c", so the capital C shows that the field was rewritten
    // although the value is the same.
    EXPECT_EQ(field(dialog, "lineEditCmd")->text(), "0x2C");
    EXPECT_EQ(field(dialog, "lineEditPara")->text(), "0x0");
    EXPECT_EQ(field(dialog, "lineEditLen")->text(), "0x100");
    dialog.setParameters(0xAB, 0x80000000u, 0x1FFF8);
    EXPECT_EQ(field(dialog, "lineEditPara")->text(), "0x80000000");
    EXPECT_EQ(field(dialog, "lineEditLen")->text(), "0x1FFF8");
}

// The prefix picks the base: "010000" is octal, 8^4 = 4096. Empty text and "12ab" give 0, and Ok
// still accepts them.
TEST(ParaDialog, NumbersInEveryBase)
{
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"4096", 4096}, {"0x1000", 4096}, {"0X1000", 4096}, {"010000", 4096},
        {"", 0},        {"12ab", 0},      {"0x80000000", 0x80000000u}, {"0xFFFFFFFF", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, since Ok hides the dialog and sets its accepted flag.
        ParaDialog dialog;
        dialog.show();
        typeInto(dialog, "lineEditCmd", c.text);
        typeInto(dialog, "lineEditPara", c.text);
        typeInto(dialog, "lineEditLen", c.text);
        click(dialog, "pushButtonOk");
        EXPECT_TRUE(dialog.isAccepted()) << c.text;
        EXPECT_EQ(dialog.para(), c.value) << c.text;
        EXPECT_EQ(dialog.len(), c.value) << c.text;
        // The command stays a signed 32-bit conversion; its low 16 bits are used.
        if (c.value < 0x80000000u) {
            EXPECT_EQ(uint32_t(dialog.cmd()), c.value) << c.text;
        }
    }
}

TEST(ParaDialog, EveryOtherWayOutLeavesItUnconfirmed)
{
    {
        ParaDialog dialog;
        dialog.show();
        // An edited field must not count as confirmation by itself.
        typeInto(dialog, "lineEditLen", "0x20");
        click(dialog, "pushButtonCancel");
        EXPECT_FALSE(dialog.isAccepted());
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        ParaDialog dialog;
        dialog.show();
        dialog.close(); // the window's close button
        EXPECT_FALSE(dialog.isAccepted());
    }
    {
        // Escape while it runs modally, as the Read command runs it.
        ParaDialog dialog;
        // exec() blocks in its own event loop, so the key press has to be queued beforehand; the
        // zero timer fires once that loop runs.
        QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        dialog.exec();
        EXPECT_FALSE(dialog.isAccepted());
    }
    {
        // Ok ends exec() too, and only the flag tells it was Ok.
        ParaDialog dialog;
        // Queued before exec() for the same reason; without the click, exec() would not return and
        // the test would hang.
        QTimer::singleShot(0, &dialog, [&dialog] { click(dialog, "pushButtonOk"); });
        dialog.exec();
        EXPECT_TRUE(dialog.isAccepted());
    }
}
