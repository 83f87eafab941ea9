/*
 * Turns a system error code into text short enough to stand inside a sentence.
 */
#include "KvWindows_win.h"

#include "KvWinErrorText_win.h"

std::string kvWinErrorText(unsigned long error)
{
    char text[256] = {};
    // A failed lookup returns length 0, so result starts empty and the numbered text is used.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        0, text, sizeof text, nullptr);
    std::string result(text, length);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == '.'))
        result.pop_back();
    return result.empty() ? "system error " + std::to_string(error) : result;
}
