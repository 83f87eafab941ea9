/*
 * Works out the settings and log paths by probing the disk on each call, so an answer can change
 * when files or permissions do. The kvApplication functions pass Qt's application directory, name
 * and user folders to the plain ones, and reading falls back to the save path. Nothing here
 * creates a file or folder.
 */
#include "KvConfigLocation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

bool canKeepSettingsAt(const QString& filePath)
{
    const QFileInfo file(filePath);
    // An existing file decides by itself, whatever its directory allows; a directory that bears
    // the file's name is refused.
    if (file.exists())
        return file.isFile() && file.isWritable();
    const QFileInfo directory(file.absolutePath());
    return directory.isDir() && directory.isWritable();
}

} // namespace

QString kvConfigFilePath(const QString& appDir, const QString& appName, const QString& userConfigDir)
{
    const QString fileName = appName + QStringLiteral(".ini");
    const QString besideExecutable = appDir + QLatin1Char('/') + fileName;
    if (canKeepSettingsAt(besideExecutable))
        return besideExecutable;
    return userConfigDir + QLatin1Char('/') + fileName;
}

QString kvConfigReadFilePath(const QString& appDir, const QString& appName, const QString& userConfigDir)
{
    const QFileInfo besideExecutable(appDir + QLatin1Char('/') + appName + QStringLiteral(".ini"));
    // Only readability counts here, so a read-only file still wins although kvConfigFilePath would
    // pass it over.
    if (besideExecutable.isFile() && besideExecutable.isReadable())
        return besideExecutable.filePath();
    return kvConfigFilePath(appDir, appName, userConfigDir);
}

QString kvApplicationOperationLogPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/operations.log");
}

QString kvApplicationConfigFilePath()
{
    return kvConfigFilePath(QCoreApplication::applicationDirPath(), QCoreApplication::applicationName(),
                            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

QString kvApplicationConfigReadFilePath()
{
    return kvConfigReadFilePath(QCoreApplication::applicationDirPath(), QCoreApplication::applicationName(),
                                QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}
