#include "KvLanguage.h"
#include "widget.h"

#include <QApplication>
#include <QFontDatabase>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: corvane [OPTION...]\n"
    "Corvane's window: identify a printer, stop it at boot, read its flash, update\n"
    "its firmware and download fonts, over a serial port, a USB printer port or\n"
    "UDP, and find printers on the local networks.\n"
    "\n"
    "  -h, --help          this text\n"
    "  --version           the program's version\n"
    "Qt's own options are taken as well, for example:\n"
    "  -platform NAME      the window system: xcb, wayland, offscreen (Windows: windows)\n"
    "  -style NAME         the widget style, e.g. Fusion\n"
    "  -reverse            right-to-left layout\n"
    "\n"
    "The settings are kept in corvane.ini beside the program, or in the user's\n"
    "configuration folder when that cannot be written. Its Language key chooses the\n"
    "window's language: system (the default: Simplified Chinese on a Chinese\n"
    "system, English otherwise), en or zh_CN.\n"
    "Without a window: corvane-cli (corvane-cli --help).\n";

// What is answered before any window system is needed: 0 or 1 when the
// program is done, -1 when it goes on to the window.
int answerWithoutWindow(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("corvane " CORVANE_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    return -1;
}

void useChosenLanguage(QApplication& app)
{
    bool unknown = false;
    const QString setting = kvLanguageSetting();
    const QString language = kvChosenLanguage(setting, QLocale::system(), &unknown);
    if (unknown)
        qWarning("corvane: Language=%s in the settings is not system, en or zh_CN: the system's language is used",
                 qPrintable(setting));
    if (!kvInstallLanguage(app, language))
        qWarning("corvane: the %s catalogue could not be loaded: the window stays in English", qPrintable(language));
}

}  // namespace

int main(int argc, char* argv[])
{
    const int answered = answerWithoutWindow(argc, argv);
    if (answered >= 0)
        return answered;
    // The form's fixed pixel sizes follow the screen's scale (150 %, 200 %).
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    // Before the window: its form takes its texts as it is built.
    useChosenLanguage(app);
    // Nothing names the font's family; a missing font is not an error. Texts
    // it has no glyphs for (Chinese) are drawn from a system font that has.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/songti.ttf"));
    Widget window;
    window.show();
    return app.exec();
}
