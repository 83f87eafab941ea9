#pragma once
// The program's standard streams as the system has them: whether one is a
// terminal, bytes through it unchanged, and the encoding its text needs.
// Implemented beside the interrupts by the platform's backend.

#include <QByteArray>
#include <QString>

#include <cstdio>

// Whether the stream is a terminal (progress then shares one row).
bool kvCliIsTerminal(std::FILE* stream);
// The bytes that show text on the program's streams: the system's own
// encoding on POSIX; UTF-8 on Windows, where kvCliUseUtf8Console() has told
// the console so (the ANSI code page of a Western system has no Chinese).
QByteArray kvCliEncode(const QString& text);
// Makes a Windows console show UTF-8 until the program ends (it is set back
// then); nothing elsewhere, or without a console.
void kvCliUseUtf8Console();

// A reader that goes away (corvane-cli ... | head) makes a write fail, as a
// full disk does, instead of ending the program with the printers in the
// middle of their work; POSIX only (Windows has no such signal).
void kvCliSurviveClosedOutput();

// Lets bytes through the stream as they are (Windows would turn each line
// feed into a carriage return and a line feed); false when it cannot.
bool kvCliMakeBinary(std::FILE* stream);
