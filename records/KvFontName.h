#pragma once
// The address a font file's name carries: "(1A0000)GB2312.bin" goes to
// 0x1A0000. Shared by the Font tab and the command line, so both send a
// file to the same place or refuse it alike.

#include <QString>

#include <cstdint>

// True, with the address, when the file name (not its folder) starts with
// "(", one to eight hexadecimal digits (an "0x" before them is allowed) and
// ")". Anything else carries no address: "font.bin", "GB2312.bin",
// "face.bin" and "(100000000)x.bin" are refused, never read as some number.
bool kvFontAddressFromFileName(const QString& path, uint32_t* address);
