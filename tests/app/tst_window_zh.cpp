// The window in Simplified Chinese: the language chosen from the settings
// and the system, the catalogue's texts on the real form, none of them cut
// at the form's 600 pixels, and every character drawn from a font that has
// it (the embedded font has no Chinese glyphs).

#include "KvLanguage.h"
#include "WindowTestSupport.h"
#include "WorkObject.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGlyphRun>
#include <QLabel>
#include <QSettings>
#include <QTabBar>
#include <QTextLayout>

#include <memory>

namespace {

// The table pairs a setting and a system locale with the language expected and whether the setting
// counts as unknown. An empty setting behaves like "system", and blanks around a code are ignored.
// An unknown code still yields a language, taken from the locale: "fr" on a German system gives
// "en", "zh_TW" on a Chinese one gives "zh_CN", both with the flag set.
TEST(WindowLanguage, TheSettingChoosesAndSystemFollowsTheLocale)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QLocale taiwan(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case {
        const char* setting;
        QLocale system;
        const char* chosen;
        bool unknown;
    };
    const Case cases[] = {
        {"system", chinese, "zh_CN", false}, {"system", german, "en", false}, {"", chinese, "zh_CN", false},
        {"system", taiwan, "zh_CN", false},  {"en", chinese, "en", false},    {"zh_CN", german, "zh_CN", false},
        {" zh_CN ", german, "zh_CN", false}, {"fr", german, "en", true},      {"zh_TW", chinese, "zh_CN", true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so a call that leaves it untouched fails
        // the check below.
        bool unknown = !c.unknown;
        EXPECT_EQ(kvChosenLanguage(c.setting, c.system, &unknown), QString(c.chosen)) << c.setting;
        EXPECT_EQ(unknown, c.unknown) << c.setting;
    }
}

TEST(WindowLanguage, TheSettingsFileSaysWhichLanguage)
{
    // A settings file left by an earlier run would answer in place of the default.
    removeWindowConfig();
    EXPECT_EQ(kvLanguageSetting(), "system") << "no settings file";
    {
        // The inner scope matters: QSettings writes its pending changes when it is destroyed, so
        // the file is on disk before the language is read back.
        QSettings settings(windowConfigPath(), QSettings::IniFormat);
        settings.setValue("Language", "zh_CN");
    }
    EXPECT_EQ(kvLanguageSetting(), "zh_CN");
    removeWindowConfig();
}

// Every character of text has a glyph in the font that draws it (after the
// toolkit's fallback to other fonts): glyph 0 is the empty box.
QString charactersWithoutGlyph(const QString& text, const QFont& font)
{
    // The line gets no width, so ending the layout lets it run on without wrapping. The layout
    // yields separate glyph runs for the fonts it had to fall back to, which is why each run can
    // name the font that lacked a glyph. An empty result means that nothing was missing.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QString missing;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0)
                missing += QStringLiteral("[glyph 0 in ") + run.rawFont().familyName() + QLatin1Char(']');
    return missing;
}

// One character from U+4E00 to U+9FFF is enough, so mixed text counts: "测试" matches at its first
// character, U+6D4B. Punctuation such as the full-width colon, U+FF1A, does not count by itself.
bool hasChinese(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

// Builds a real window with the Chinese catalogue already installed, so that texts looked up
// during construction come out translated. If SetUp stops at its assertion, TearDown still runs
// and finds an empty window pointer, which it can reset harmlessly.
class WindowInChinese : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeWindowConfig();
        ASSERT_TRUE(kvInstallLanguage(*qApp, "zh_CN"));
        window = std::make_unique<Widget>();
        window->resize(600, 600);
        window->show();
        // Lets the pending show and layout events run, so the widths measured later are the real
        // ones.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The window goes before the file, so anything it may save on its way out is removed too.
        window.reset();
        removeWindowConfig();
    }

    // The texts of every tab's visible widgets that are not cut, with what
    // was cut (each with the width it needs and has).
    QStringList cutTexts(int tab)
    {
        auto* tabs = child<QTabWidget>(*window, "tabWidget");
        // Widgets on the other pages are not visible and may hold stale geometry. The page is
        // therefore brought forward and laid out before measuring, and the isVisible checks below
        // then leave out the hidden pages.
        tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        QStringList cut;
        // A button is held against its minimum size hint, which allows for the style's frame or
        // check mark as well as the text.
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && !button->text().isEmpty()
                && button->width() < button->minimumSizeHint().width())
                cut << QStringLiteral("%1 (%2 < %3)")
                           .arg(button->text())
                           .arg(button->width())
                           .arg(button->minimumSizeHint().width());
        }
        for (QLabel* label : window->findChildren<QLabel*>()) {
            // The status line is elided by design, its whole text in its tooltip.
            if (!label->isVisible() || label->objectName() == "labelInfo" || label->text().isEmpty())
                continue;
            // The text is measured as a single line and compared with the space inside the label's
            // frame and margins. A text needing 130 pixels in a space of 120 is reported as "text
            // (120 < 130)".
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            if (label->contentsRect().width() < needed)
                cut << QStringLiteral("%1 (%2 < %3)").arg(label->text()).arg(label->contentsRect().width()).arg(needed);
        }
        for (QGroupBox* box : window->findChildren<QGroupBox*>()) {
            // The title must fit with 16 pixels to spare: one 60 pixels wide needs a box of at
            // least 76.
            const int needed = box->fontMetrics().horizontalAdvance(box->title()) + 16;
            if (box->isVisible() && box->width() < needed)
                cut << box->title();
        }
        QTabBar* bar = tabs->tabBar();
        // The whole tab bar is measured whichever page is current, so a cut tab title is reported
        // once per call.
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabRect(i).width() < bar->fontMetrics().horizontalAdvance(bar->tabText(i)) + 8)
                cut << bar->tabText(i);
        return cut;
    }

    const AppFont desktopFont{9};
    std::unique_ptr<Widget> window;
};

TEST_F(WindowInChinese, TheFormShowsTheCatalogueTexts)
{
    EXPECT_EQ(child<QPushButton>(*window, "btnDebugTest")->text(), "测试");
    EXPECT_EQ(child<QGroupBox>(*window, "groupBoxPort")->title(), "端口");
    auto* tabs = child<QTabWidget>(*window, "tabWidget");
    QStringList tabTexts;
    for (int i = 0; i < tabs->count(); ++i)
        tabTexts << tabs->tabText(i);
    EXPECT_EQ(tabTexts, QStringList({"调试", "程序", "字库", "产线"}));
    EXPECT_EQ(child<QLabel>(*window, "labelVerdict")->text(), "失败");
    // The engine's messages and final lines are the window's texts too.
    EXPECT_EQ(WorkObject::tr("Update Success"), "升级成功");
    // The reason is passed through as it stands behind the translated prefix, and the outcome must
    // give exactly one line.
    KvOperationOutcome failed;
    failed.operation = KvOperation::Update;
    failed.result = KvOutcomeResult::Failed;
    failed.stage = KvOutcomeStage::File;
    failed.reason = "firmware.bin: no such file";
    EXPECT_EQ(kvOutcomeLines(failed), QStringList{"升级失败：firmware.bin: no such file"});
}

TEST_F(WindowInChinese, NoTextIsCutAt600PixelsAndEveryCharacterIsDrawn)
{
    // Checked first, because a window that had grown would make room for long texts and hide the
    // cuts looked for below.
    ASSERT_EQ(window->size(), QSize(600, 600)) << "the translated texts widened the window";
    auto* tabs = child<QTabWidget>(*window, "tabWidget");
    for (int tab = 0; tab < tabs->count(); ++tab)
        EXPECT_EQ(cutTexts(tab), QStringList()) << "on tab " << tabs->tabText(tab).toStdString();

    int chineseTexts = 0;
    // Hidden pages are included here, since looking for glyphs needs only the text and the font,
    // not a laid-out widget.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        if (!hasChinese(text))
            continue;
        ++chineseTexts;
        EXPECT_EQ(charactersWithoutGlyph(text, widget->font()), QString())
            << text.toStdString() << ": no font with Chinese glyphs (Debian: fonts-wqy-zenhei)";
    }
    // Without this count the loop would pass on an untranslated form, as it skips texts that have
    // no Chinese.
    EXPECT_GT(chineseTexts, 20) << "the catalogue's texts did not reach the form";
}

}  // namespace
