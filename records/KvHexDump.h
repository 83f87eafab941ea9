#pragma once
// The flash dump text shared by the window and the command line: rows of 16
// bytes, each "%04X-%04X  " (high and low half of the row's address), the
// bytes as upper-case pairs separated by blanks, two blanks, one character
// per byte (0x20..0x7F as itself, any other as a blank) and a line feed. A
// short last row is not padded.

#include <QByteArray>
#include <QString>

#include <cstdint>

// Uses the first count bytes (never more than bytes holds); rows take their
// addresses modulo 2^32.
QString formatHexDump(uint32_t address, const QByteArray& bytes, int count);

// The rows of count bytes from address, as Latin-1 text. A long dump can be
// written in pieces: rows depend only on their own bytes and address, so
// pieces that start at multiples of 16 bytes join into the whole dump.
QByteArray kvHexDumpRows(uint32_t address, const uint8_t* bytes, int count);
