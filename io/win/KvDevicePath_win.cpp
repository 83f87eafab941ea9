#include "KvDevicePath.h"

namespace {

const std::string kDevicePrefix = "\\\\.\\";

bool hasDevicePrefix(const std::string& name)
{
    return name.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0;
}

// Windows compares device names without regard to case; only ASCII letters
// are folded, so the bytes of a UTF-8 name stay as they are.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string kvSerialDevicePath(const std::string& name)
{
    if (name.empty() || hasDevicePrefix(name))
        return name;
    return kDevicePrefix + name;
}

std::string kvCanonicalSerialDevice(const std::string& name)
{
    // "com3", "COM3" and "\\.\COM3" name one port.
    std::string canonical = hasDevicePrefix(name) ? name.substr(kDevicePrefix.size()) : name;
    for (char& c : canonical)
        c = upper(c);
    return canonical;
}

std::string kvCanonicalUsbDevice(const std::string& path)
{
    std::string canonical = path;
    for (char& c : canonical)
        c = lower(c);
    return canonical;
}
