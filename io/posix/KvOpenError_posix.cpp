#include "KvIO.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>

namespace {

// The group that owns the device, which the operator must belong to; empty
// when the device cannot be looked at or its group has no name.
std::string owningGroup(const char* device)
{
    struct stat info {};
    if (device == nullptr || ::stat(device, &info) != 0)
        return std::string();
    const group* owner = ::getgrgid(info.st_gid);
    return owner != nullptr && owner->gr_name != nullptr ? std::string(owner->gr_name) : std::string();
}

std::string permissionText(const char* device)
{
    const std::string group = owningGroup(device);
    if (group.empty() || group == "root")
        return "permission denied";
    return "permission denied: the device belongs to the group " + group
        + "; add your user to it (usermod -aG " + group + " USER), which takes effect at the next login";
}

}  // namespace

std::string kvOpenErrorText(int systemError, const char* device)
{
    switch (systemError) {
    case EACCES:
    case EPERM:
        return permissionText(device);
    case EBUSY:
    case EWOULDBLOCK:
        return "in use by another program";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "no such device";
    case ENOTTY:
        return "not a serial port";
    default:
        return std::strerror(systemError);
    }
}
