/*
 * Keeps a file open under an exclusive lock for the life of the object, so that programs appending
 * through this code take turns. The constructor opens or creates the file and then waits for the
 * lock; the destructor gives up both. In between, append finds the end with size and writes there,
 * and truncate cuts the file through the same moveTo. Failures of opening, locking, sizing and
 * appending leave their Windows code in lastError, which errorText words.
 */
#include "KvWindows_win.h"

#include "KvRecordFile.h"
#include "KvWinErrorText_win.h"

namespace {

std::wstring widePath(const char* utf8Path)
{
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, &wide[0], length);
    // The length counts the closing NUL, because the input was passed with length -1: "log" gives
    // 4, cut to 3 here. Malformed UTF-8 and an empty path both end as an empty string, which the
    // constructor refuses.
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

// Every appender locks this one byte, far beyond any record, so the lock
// orders the appenders without keeping a reader from the text.
OVERLAPPED lockedByte()
{
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

OVERLAPPED at(uint64_t offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

HANDLE fileOf(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

bool moveTo(HANDLE file, uint64_t offset)
{
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

KvLockedRecordFile::KvLockedRecordFile(const char* utf8Path)
{
    const std::wstring path = widePath(utf8Path);
    if (path.empty()) {
        lastError = ERROR_INVALID_NAME;
        return;
    }
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        lastError = GetLastError();
        return;
    }
    handle = reinterpret_cast<intptr_t>(file);
    OVERLAPPED lock = lockedByte();
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the present holder lets go. After a
    // failure the file stays open with locked false, so the destructor closes it without
    // unlocking.
    locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock) != 0;
    if (!locked)
        lastError = GetLastError();
}

KvLockedRecordFile::~KvLockedRecordFile()
{
    const HANDLE file = fileOf(handle);
    if (locked) {
        OVERLAPPED lock = lockedByte();
        UnlockFileEx(file, 0, 1, 0, &lock);
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

bool KvLockedRecordFile::isRegular()
{
    return GetFileType(fileOf(handle)) == FILE_TYPE_DISK;
}

bool KvLockedRecordFile::size(uint64_t* bytes)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(fileOf(handle), &size)) {
        lastError = GetLastError();
        return false;
    }
    *bytes = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool KvLockedRecordFile::byteAt(uint64_t offset, char* byte)
{
    OVERLAPPED position = at(offset);
    DWORD read = 0;
    // At the end of the file there is no byte to read, so the count is checked as well as the
    // result.
    return ReadFile(fileOf(handle), byte, 1, &read, &position) && read == 1;
}

bool KvLockedRecordFile::append(const char* bytes, std::size_t count)
{
    // The file was opened for writing anywhere: the end is found under the
    // lock, and nobody else moves it.
    const HANDLE file = fileOf(handle);
    uint64_t end = 0;
    if (!size(&end))
        return false;
    if (!moveTo(file, end)) {
        lastError = GetLastError();
        return false;
    }
    while (count > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB:
        // 0x90000000 bytes need two full pieces and one of 0x10000000.
        const DWORD piece = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(file, bytes, piece, &written, nullptr)) {
            lastError = GetLastError();
            return false;
        }
        if (written == 0) {
            lastError = ERROR_DISK_FULL;
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

bool KvLockedRecordFile::truncate(uint64_t bytes)
{
    const HANDLE file = fileOf(handle);
    return moveTo(file, bytes) && SetEndOfFile(file);
}

std::string KvLockedRecordFile::errorText() const
{
    return kvWinErrorText(lastError);
}
