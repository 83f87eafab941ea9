#include "KvSimSystem.h"

#include "KvSimWin_win.h"

#include <shellapi.h>

QStringList kvSimArguments(int, char**)
{
    // argv holds the ANSI code page's bytes, which lose what it cannot show.
    QStringList args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return args;
    for (int i = 0; i < count; ++i)
        args << QString::fromWCharArray(wide[i]);
    LocalFree(wide);
    return args;
}

std::FILE* kvSimOpenForWriting(const QString& path)
{
    return _wfopen(reinterpret_cast<const wchar_t*>(path.utf16()), L"w");
}
