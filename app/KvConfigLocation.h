#pragma once
// Where the window keeps its settings: an INI file beside the executable, or,
// when that directory cannot be written (an installed program), the same
// file name in the user's configuration directory.

#include <QString>

// `appDir`/`appName`.ini when that file (or, while it does not exist, its
// directory) is writable; `userConfigDir`/`appName`.ini otherwise.
QString kvConfigFilePath(const QString& appDir, const QString& appName, const QString& userConfigDir);

// Where the settings are read from: `appDir`/`appName`.ini whenever that
// file can be read, even when it cannot be written (a preset locked by a
// supervisor); otherwise the path the settings are saved to.
QString kvConfigReadFilePath(const QString& appDir, const QString& appName, const QString& userConfigDir);

// The operation log: operations.log in the user's data folder.
QString kvApplicationOperationLogPath();

// The paths above for the running program.
QString kvApplicationConfigFilePath();
QString kvApplicationConfigReadFilePath();
