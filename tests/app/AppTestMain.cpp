// Shared main of the window tests: a real QApplication (offscreen unless told
// otherwise) and private user configuration and data directories, so settings
// and operation logs written by a test never reach the user's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

// Qt 5.15's offscreen platform plugin never frees its screen (a QScreen with
// its platform twin); LeakSanitizer would otherwise fail every window test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n";
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir userConfig;
    qputenv("XDG_CONFIG_HOME", userConfig.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", userConfig.path().toLocal8Bit());  // the operation log
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
