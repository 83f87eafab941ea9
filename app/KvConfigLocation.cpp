#include "KvConfigLocation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

bool canKeepSettingsAt(const QString& filePath)
{
    const QFileInfo file(filePath);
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

QString kvApplicationConfigFilePath()
{
    return kvConfigFilePath(QCoreApplication::applicationDirPath(), QCoreApplication::applicationName(),
                            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}
