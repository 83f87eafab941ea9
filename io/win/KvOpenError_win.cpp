#include "KvWindows_win.h"

#include "KvIO.h"
#include "KvWinErrorText_win.h"

#include <string>

std::string kvOpenErrorText(int systemError, const char*)
{
    switch (static_cast<DWORD>(systemError)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // A serial or printer port opens for one program at a time.
        return "in use by another program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such device";
    default:
        return kvWinErrorText(static_cast<DWORD>(systemError));
    }
}
