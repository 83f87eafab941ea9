#pragma once
// What the simulator takes from the system as text: its arguments and the
// paths it writes to. On Windows both are wide, so that a path with Chinese
// characters opens whatever the ANSI code page is. Implemented by the
// platform's backend.

#include <QString>
#include <QStringList>

#include <cstdio>

// The program's arguments, the program's own name first.
QStringList kvSimArguments(int argc, char** argv);
// Opens path for writing text (created or emptied), or nullptr.
std::FILE* kvSimOpenForWriting(const QString& path);
