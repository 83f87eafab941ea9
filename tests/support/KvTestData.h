#pragma once
// kvTestPatternBytes as a QByteArray and the programs' paths as QStrings,
// for the tests built with Qt.

#include "KvTestBytes.h"

#include <QByteArray>

inline QByteArray kvTestPattern(int size, uint32_t seed = 0)
{
    const std::vector<uint8_t> bytes = kvTestPatternBytes(static_cast<std::size_t>(size), seed);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), size);
}

#include "KvTestPrograms.h"

#include <QString>

inline QString kvTestCli() { return QString::fromStdString(kvTestCliProgram()); }
inline QString kvTestSim() { return QString::fromStdString(kvTestSimProgram()); }
inline QString kvTestWindow() { return QString::fromStdString(kvTestWindowProgram()); }
