#include "KvDevicePath.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

// The path itself where it leads nowhere (yet): the device may come later,
// and the channel then fails to open it anyway.
std::string resolvedWhereItExists(const std::string& path)
{
    char resolved[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

}  // namespace

std::string kvSerialDevicePath(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return name;
    return "/dev/" + name;
}

std::string kvCanonicalSerialDevice(const std::string& name)
{
    // A pseudo-terminal's link and its target, or /dev/serial/by-id/..., are
    // one device.
    return resolvedWhereItExists(kvSerialDevicePath(name));
}

std::string kvCanonicalUsbDevice(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return resolvedWhereItExists(path);
    // The USB channel opens a relative path from the working directory.
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return resolvedWhereItExists(path);
    const std::string base(cwd);
    return resolvedWhereItExists(base + (base == "/" ? "" : "/") + path);
}
