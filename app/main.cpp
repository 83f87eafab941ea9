#include "widget.h"

#include <QApplication>
#include <QFontDatabase>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    // Answered before any window system is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("corvane " CORVANE_VERSION);
            return 0;
        }
    }
    // The form's fixed pixel sizes follow the screen's scale (150 %, 200 %).
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    // Nothing names the font's family; a missing font is not an error.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/songti.ttf"));
    Widget window;
    window.show();
    return app.exec();
}
