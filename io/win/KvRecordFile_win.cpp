#include "KvWindows_win.h"

#include "KvRecordFile.h"
#include "KvWinErrorText_win.h"

#include <string>

namespace {

bool failWith(DWORD error, std::string* why)
{
    *why = kvWinErrorText(error);
    return false;
}

std::wstring widePath(const char* utf8Path)
{
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, &wide[0], length);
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

class ExclusiveLock {
public:
    explicit ExclusiveLock(HANDLE file) : file(file)
    {
        OVERLAPPED at = lockedByte();
        held = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
        error = held ? 0 : GetLastError();
    }
    ~ExclusiveLock()
    {
        OVERLAPPED at = lockedByte();
        if (held)
            UnlockFileEx(file, 0, 1, 0, &at);
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    bool held = false;
    DWORD error = 0;

private:
    HANDLE file;
};

bool endsUnfinished(HANDLE file, LARGE_INTEGER size)
{
    if (size.QuadPart <= 0)
        return false;
    OVERLAPPED at{};
    const ULONGLONG lastByte = static_cast<ULONGLONG>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(lastByte & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(lastByte >> 32);
    char last = '\n';
    DWORD read = 0;
    return ReadFile(file, &last, 1, &read, &at) && read == 1 && last != '\n';
}

// Writes every byte from the file pointer on; 0, or the error of the write
// that failed.
DWORD writeAll(HANDLE file, const char* bytes, size_t size)
{
    while (size > 0) {
        const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, bytes, piece, &written, nullptr))
            return GetLastError();
        if (written == 0)
            return ERROR_DISK_FULL;
        bytes += written;
        size -= written;
    }
    return 0;
}

bool appendLocked(HANDLE file, const char* record, size_t size, std::string* why)
{
    // The end is looked at and written to under the lock: no other
    // appender can move it in between.
    LARGE_INTEGER end{};
    if (!GetFileSizeEx(file, &end) || !SetFilePointerEx(file, end, nullptr, FILE_BEGIN))
        return failWith(GetLastError(), why);
    std::string bytes;
    if (endsUnfinished(file, end))
        bytes += '\n';
    bytes.append(record, size);
    const DWORD error = writeAll(file, bytes.data(), bytes.size());
    if (error == 0)
        return true;
    // No half record may stay for the next one to be appended to.
    if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
    return failWith(error, why);
}

}  // namespace

bool kvAppendRecord(const char* utf8Path, const char* record, std::size_t size, std::string* why)
{
    const std::wstring path = widePath(utf8Path);
    if (path.empty())
        return failWith(ERROR_INVALID_NAME, why);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failWith(GetLastError(), why);
    bool appended = false;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        *why = "not a regular file";
    } else {
        ExclusiveLock lock(file);
        appended = lock.held ? appendLocked(file, record, size, why) : failWith(lock.error, why);
    }
    CloseHandle(file);
    return appended;
}
