/*
 * Opens or creates a file for appending and holds an exclusive flock() on it until destruction, so
 * others taking the same lock wait their turn. The constructor leaves a failed open or lock as an
 * errno in lastError, which errorText() turns into words. The remaining methods work on that one
 * descriptor and need the open to have succeeded.
 */
#include "KvRecordFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

KvLockedRecordFile::KvLockedRecordFile(const char* utf8Path)
{
    // Read access too: the last byte says whether the last line was ended.
    const int fd = ::open(utf8Path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        lastError = static_cast<unsigned long>(errno);
        return;
    }
    handle = fd;
    int result = 0;
    // A signal can end the wait for the lock early; that is no failure, so the wait resumes.
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    locked = result == 0;
    if (!locked)
        lastError = static_cast<unsigned long>(errno);
}

KvLockedRecordFile::~KvLockedRecordFile()
{
    const int fd = static_cast<int>(handle);
    if (locked)
        ::flock(fd, LOCK_UN);
    if (fd >= 0)
        ::close(fd);
}

bool KvLockedRecordFile::isRegular()
{
    struct stat info {};
    return ::fstat(static_cast<int>(handle), &info) == 0 && S_ISREG(info.st_mode);
}

bool KvLockedRecordFile::size(uint64_t* bytes)
{
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) {
        lastError = static_cast<unsigned long>(errno);
        return false;
    }
    *bytes = static_cast<uint64_t>(info.st_size);
    return true;
}

bool KvLockedRecordFile::byteAt(uint64_t offset, char* byte)
{
    // At or past the end pread() returns 0, hence false: in a 10-byte file, offset 9 is the last
    // that succeeds.
    return ::pread(static_cast<int>(handle), byte, 1, static_cast<off_t>(offset)) == 1;
}

bool KvLockedRecordFile::append(const char* bytes, std::size_t count)
{
    // O_APPEND: every write lands at the end.
    while (count > 0) {
        const ssize_t written = ::write(static_cast<int>(handle), bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        // A zero return sets no errno, so ENOSPC stands in. Parts written by earlier rounds stay
        // in the file.
        if (written <= 0) {
            lastError = static_cast<unsigned long>(written < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool KvLockedRecordFile::truncate(uint64_t bytes)
{
    return ::ftruncate(static_cast<int>(handle), static_cast<off_t>(bytes)) == 0;
}

std::string KvLockedRecordFile::errorText() const
{
    return std::strerror(static_cast<int>(lastError));
}
