#pragma once
// Text form of a flash read: rows of 16 bytes, each with its address, the
// bytes in hexadecimal and their printable characters.

#include <QByteArray>
#include <QString>

#include <cstdint>

// Row format: "%04X-%04X  " (address high and low half), the bytes as
// upper-case pairs separated by blanks, two blanks, one character per byte
// (0x20..0x7F as itself, others as a blank), a line feed. At most
// bytes.size() bytes are used whatever count says.
QString formatHexDump(uint32_t address, const QByteArray& bytes, int count);
