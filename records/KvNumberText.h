#pragma once
// Whole numbers as an operator types them on a command line, read the same
// way by corvane-cli and the simulator.

#include <QString>

#include <cstdint>

// A number in C notation: 0x hexadecimal, a leading 0 octal, otherwise
// decimal, with blanks around it ignored; no sign; at most max. False, and
// *value untouched, for anything else.
bool kvParseNumberText(const QString& text, uint64_t max, uint64_t* value);
