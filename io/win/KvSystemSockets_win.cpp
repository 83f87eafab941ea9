/*
 * Starts Winsock once, on first use, for the whole process, and words system error codes.
 */
#include "KvWindows_win.h"

#include "KvSystemSockets.h"
#include "KvWinErrorText_win.h"
#include "KvWinsockUse_win.h"

bool kvStartSystemSockets()
{
    static const KvWinsockUse winsock;
    return winsock.isStarted();
}

std::string kvSystemErrorText(unsigned long code)
{
    return kvWinErrorText(code);
}
