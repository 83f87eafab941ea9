#include "KvTargetLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user's own folder that no other user can plant a file in: a symbolic
// link or someone else's folder under a shared /tmp is not taken.
bool isOwnPrivateFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
           && (info.st_mode & 0077) == 0;
}

std::string lockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime != nullptr && runtime[0] == '/' ? std::string(runtime)
                                                                      : "/tmp/corvane-" + std::to_string(::getuid());
    if (runtime == nullptr || runtime[0] != '/')
        ::mkdir(base.c_str(), 0700);
    const std::string folder = base + "/corvane-locks";
    ::mkdir(folder.c_str(), 0700);
    return isOwnPrivateFolder(folder) ? folder : std::string();
}

}  // namespace

std::string KvTargetLock::networkScope()
{
    // 192.0.2.10 in one network namespace is not 192.0.2.10 in another.
    struct stat info {};
    if (::stat("/proc/self/ns/net", &info) != 0)
        return std::string();
    return std::to_string(static_cast<unsigned long long>(info.st_ino)) + '-';
}

void KvTargetLock::take(const std::string& fileName)
{
    const std::string folder = lockFolder();
    if (folder.empty()) {
        taken = true;
        return;
    }
    const std::string path = folder + '/' + fileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        taken = true;
        return;
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        taken = false;
        return;
    }
    handle = fd;
    taken = true;
}

KvTargetLock::~KvTargetLock()
{
    // Closing the descriptor drops the lock; the file stays for the next one,
    // as removing it could race with a program that has just opened it.
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}
