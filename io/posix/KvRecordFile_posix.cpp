#include "KvRecordFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool failWith(int error, std::string* why)
{
    *why = std::strerror(error);
    return false;
}

// The file's lock against the other appenders, for the life of the object.
class ExclusiveLock {
public:
    explicit ExclusiveLock(int fd) : fd(fd)
    {
        int result = 0;
        do {
            result = ::flock(fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        held = result == 0;
        error = held ? 0 : errno;
    }
    ~ExclusiveLock()
    {
        if (held)
            ::flock(fd, LOCK_UN);
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    bool held = false;
    int error = 0;

private:
    int fd;
};

bool endsUnfinished(int fd, off_t size)
{
    char last = '\n';
    return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

// Writes every byte at the end (O_APPEND), going on after short writes;
// the errno of the write that failed otherwise.
int writeAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

bool appendLocked(int fd, const char* record, std::size_t size, std::string* why)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failWith(errno, why);
    if (!S_ISREG(info.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    std::string bytes;
    if (endsUnfinished(fd, info.st_size))
        bytes += '\n';
    bytes.append(record, size);
    const int error = writeAll(fd, bytes.data(), bytes.size());
    if (error == 0)
        return true;
    // No half record may stay for the next one to be appended to.
    if (::ftruncate(fd, info.st_size) != 0 && endsUnfinished(fd, info.st_size))
        (void)!::write(fd, "\n", 1);
    return failWith(error, why);
}

}  // namespace

bool kvAppendRecord(const char* utf8Path, const char* record, std::size_t size, std::string* why)
{
    // Read access too: the last byte says whether the last line was ended.
    const int fd = ::open(utf8Path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0)
        return failWith(errno, why);
    bool appended = false;
    {
        ExclusiveLock lock(fd);
        appended = lock.held ? appendLocked(fd, record, size, why) : failWith(lock.error, why);
    }
    ::close(fd);
    return appended;
}
