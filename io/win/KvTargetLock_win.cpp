/*
 * Holds a lock between processes as a file kept open without sharing, in a folder below the user's
 * temporary path. The take method finds or makes the folder, opens the file, and ends as Taken
 * with the handle kept, as HeldByAnother, or in refuse with a text saying what failed. The
 * destructor releases the lock by closing the handle. The file itself stays behind; only an open
 * handle counts as a lock, so a leftover file blocks nobody.
 */
#include "KvWindows_win.h"

#include "KvTargetLock.h"

#include "KvWinErrorText_win.h"

#include <string>

namespace {

const char kCannotLock[] = "cannot lock the printer: ";

std::string utf8(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &text[0], length, nullptr,
                        nullptr);
    return text;
}

// Widens byte by byte, which is right only for ASCII names.
std::wstring wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// The lock folder in the user's temporary folder, made when missing; empty,
// with what is wrong in `problem`, when it cannot be made or is no folder.
std::wstring lockFolder(std::string& problem)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // On success the length leaves out the NUL; for a buffer too small it is the size needed, so a
    // value above MAX_PATH means temp was not filled.
    if (length == 0 || length > MAX_PATH) {
        problem = "the temporary folder is not known";
        return std::wstring();
    }
    const std::wstring folder = std::wstring(temp, length) + L"corvane-locks";
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        // This error also comes when a plain file has the name, so the attributes are checked
        // below.
        if (error != ERROR_ALREADY_EXISTS) {
            problem = "cannot make " + utf8(folder) + ": " + kvWinErrorText(error);
            return std::wstring();
        }
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        problem = utf8(folder) + ": " + kvWinErrorText(GetLastError());
        return std::wstring();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        problem = utf8(folder) + " is not a folder; remove it, and a folder is made in its place";
        return std::wstring();
    }
    return folder;
}

}  // namespace

std::string KvTargetLock::networkScope()
{
    return std::string();
}

void KvTargetLock::take(const std::string& fileName)
{
    std::string problem;
    const std::wstring folder = lockFolder(problem);
    if (folder.empty()) {
        refuse(kCannotLock + problem);
        return;
    }
    // No sharing: a second opener of the same file fails until the holder's
    // handle closes, which the system does when its process ends.
    const std::wstring path = folder + L"\\" + wide(fileName);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Another opener holding the file is an expected outcome, kept apart from real failures,
        // which carry a text.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            current = State::HeldByAnother;
        else
            refuse(kCannotLock + utf8(path) + ": " + kvWinErrorText(error));
        return;
    }
    handle = reinterpret_cast<intptr_t>(file);
    current = State::Taken;
}

KvTargetLock::~KvTargetLock()
{
    // Only a successful take stores a handle; -1 is INVALID_HANDLE_VALUE as an integer.
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}
