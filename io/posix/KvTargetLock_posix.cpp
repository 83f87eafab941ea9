#include "KvTargetLock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

#ifdef O_PATH
// Enough to look names up and make them in a folder, without the right to
// list it.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

const char kCannotLock[] = "cannot lock the printer: ";
const char kUsePrivateRuntime[] = "; set XDG_RUNTIME_DIR to a private folder of your own";
const char kMakeLocksAnew[] = "; remove it, and a private one is made in its place";

std::string systemText(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// An open folder, closed when it goes. Each step below looks its next name
// up in the folder the step before checked, so a folder renamed or swapped
// for a link meanwhile cannot slip in after the check.
class Folder {
public:
    Folder() = default;
    explicit Folder(int descriptor) : fd(descriptor) {}
    Folder(Folder&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Folder& operator=(Folder&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Folder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    int fd = -1;
};

// Opens the folder `name` in `parent` without following a link; `error`
// keeps why not, past the closing of whatever the result replaces.
Folder openFolder(int parent, const std::string& name, int& error)
{
    const int fd = ::openat(parent, name.c_str(), kFolderFlags);
    error = errno;
    return Folder(fd);
}

// A folder on the way to the user's own: root's or the user's, and
// writable by no one else unless it is sticky (as /tmp is), where no user
// can rename or remove what another one made.
std::string wayProblem(const std::string& path, const struct stat& info)
{
    if (!S_ISDIR(info.st_mode))
        return path + " is not a folder" + kUsePrivateRuntime;
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return path + " belongs to another user" + kUsePrivateRuntime;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return path + " can be written by other users" + kUsePrivateRuntime;
    return std::string();
}

// Opens the folder `path` (absolute, without links) from the root down,
// every folder on the way checked before the next name is looked up in it.
Folder openSafePath(const std::string& path, std::string& problem)
{
    std::string walked = "/";
    int error = 0;
    Folder folder = openFolder(AT_FDCWD, walked, error);
    std::size_t next = 1;
    for (;;) {
        struct stat info {};
        if (!folder.isOpen() || ::fstat(folder.get(), &info) != 0) {
            const int why = folder.isOpen() ? errno : error;
            problem = walked + ": " + systemText(why);
            return Folder();
        }
        problem = wayProblem(walked, info);
        if (!problem.empty())
            return Folder();
        if (next >= path.size())
            return folder;
        const std::size_t slash = std::min(path.find('/', next), path.size());
        const std::string name = path.substr(next, slash - next);
        next = slash + 1;
        walked += (walked.size() > 1 ? "/" : "") + name;
        folder = openFolder(folder.get(), name, error);
    }
}

// Opens `name` in `parent` as one of the user's own folders: a folder, not a
// link to one, the user's, and writable by no one else. `fix` says what to
// do about a name that is none of the user's folders at all.
Folder openOwnFolder(int parent, const std::string& name, const std::string& path, const char* fix,
                     std::string& problem)
{
    int error = 0;
    Folder folder = openFolder(parent, name, error);
    struct stat info {};
    if (!folder.isOpen()) {
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            problem = path + (error == ENOENT ? " does not exist" : ": " + systemText(error)) + fix;
        } else if (S_ISLNK(info.st_mode)) {
            problem = path + " is a symbolic link, not a folder" + fix;
        } else if (!S_ISDIR(info.st_mode)) {
            problem = path + " is not a folder" + fix;
        } else {
            problem = path + ": " + systemText(error);
        }
        return Folder();
    }
    if (::fstat(folder.get(), &info) != 0) {
        error = errno;
        problem = path + ": " + systemText(error);
    } else if (info.st_uid != ::geteuid()) {
        problem = path + " belongs to another user" + fix;
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // A sticky folder is shared on purpose (the runtime folder set to
        // /tmp): it is not the user's to close.
        problem = path + " can be written by other users"
            + ((info.st_mode & S_ISVTX) != 0 ? std::string(fix) : "; chmod 700 " + path + " makes it private");
    }
    return problem.empty() ? std::move(folder) : Folder();
}

// The lock folder, opened once it proved safe; none, with what is wrong in
// `problem`, when it is missing, cannot be made or is not safe.
Folder openLockFolder(std::string& path, std::string& problem)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool fromEnvironment = runtime != nullptr && runtime[0] == '/';
    std::string base = fromEnvironment ? std::string(runtime) : "/tmp/corvane-" + std::to_string(::geteuid());
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::size_t slash = base.rfind('/');
    const std::string parentPath = slash == 0 ? std::string("/") : base.substr(0, slash);
    const std::string name = slash + 1 < base.size() ? base.substr(slash + 1) : std::string(".");

    // The folders above the user's own may be links (/var/run to /run):
    // those are followed, and where they lead is what is checked.
    char resolved[PATH_MAX];
    if (::realpath(parentPath.c_str(), resolved) == nullptr) {
        const int error = errno;
        problem = parentPath + (error == ENOENT ? " does not exist" : ": " + systemText(error)) + kUsePrivateRuntime;
        return Folder();
    }
    const Folder parent = openSafePath(resolved, problem);
    if (!parent.isOpen())
        return Folder();
    // The runtime folder the session gave is used as it is; the fallback
    // under /tmp is the program's own to make.
    if (!fromEnvironment && ::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        problem = "cannot make " + base + ": " + systemText(error) + kUsePrivateRuntime;
        return Folder();
    }
    const Folder own = openOwnFolder(parent.get(), name, base, kUsePrivateRuntime, problem);
    if (!own.isOpen())
        return Folder();
    path = base + "/corvane-locks";
    if (::mkdirat(own.get(), "corvane-locks", 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        problem = "cannot make " + path + ": " + systemText(error);
        return Folder();
    }
    return openOwnFolder(own.get(), "corvane-locks", path, kMakeLocksAnew, problem);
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
    std::string folderPath;
    std::string problem;
    const Folder folder = openLockFolder(folderPath, problem);
    if (!folder.isOpen()) {
        refuse(kCannotLock + problem);
        return;
    }
    const std::string path = folderPath + '/' + fileName;
    const int fd = ::openat(folder.get(), fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        refuse(kCannotLock + path + ": " + systemText(error));
        return;
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            current = State::HeldByAnother;
        else
            refuse(kCannotLock + path + ": " + systemText(error));
        return;
    }
    handle = fd;
    current = State::Taken;
}

KvTargetLock::~KvTargetLock()
{
    // Closing the descriptor drops the lock; the file stays for the next one,
    // as removing it could race with a program that has just opened it.
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}
