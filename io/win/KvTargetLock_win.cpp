#include "KvWindows_win.h"

#include "KvTargetLock.h"

#include <string>

namespace {

std::wstring lockFolder()
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        return std::wstring();
    const std::wstring folder = std::wstring(temp, length) + L"corvane-locks";
    CreateDirectoryW(folder.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return std::wstring();
    return folder;
}

std::wstring wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

}  // namespace

std::string KvTargetLock::networkScope()
{
    return std::string();
}

void KvTargetLock::take(const std::string& fileName)
{
    const std::wstring folder = lockFolder();
    if (folder.empty()) {
        taken = true;
        return;
    }
    // No sharing: a second opener of the same file fails until the holder's
    // handle closes, which the system does when its process ends.
    const std::wstring path = folder + L"\\" + wide(fileName);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        taken = error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION;
        return;
    }
    handle = reinterpret_cast<intptr_t>(file);
    taken = true;
}

KvTargetLock::~KvTargetLock()
{
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}
