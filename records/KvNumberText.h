#pragma once
// Whole numbers as an operator types them on a command line, read the same
// way by corvane-cli and the simulator, and addresses as both fronts write
// them.

#include <QString>

#include <cstdint>

// A number in C notation: 0x hexadecimal, a leading 0 octal, otherwise
// decimal, with blanks around it ignored; no sign; at most max. False, and
// *value untouched, for anything else.
bool kvParseNumberText(const QString& text, uint64_t max, uint64_t* value);

// A 32-bit address as messages name it: "0x001A00FF".
QString kvAddressText(uint32_t address);
