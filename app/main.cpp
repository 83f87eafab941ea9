#include "widget.h"

#include <QApplication>
#include <QFontDatabase>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Nothing names the font's family; a missing font is not an error.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/songti.ttf"));
    Widget window;
    window.show();
    return app.exec();
}
