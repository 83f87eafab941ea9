// Port inventories from the Windows device setup interface: serial ports by
// their friendly names in the ports setup class, USB printers by the device
// paths of the USB printer interface.
#include "KvWindows_win.h"

#include "KvPortListing.h"
#include "KvPortListing_win.h"

#include <setupapi.h>

#include <cstring>
#include <memory>

namespace {

// The setup class of serial and parallel ports.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// The device interface of USB printers (usbprint.sys).
const GUID kUsbPrintInterface = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

constexpr DWORD kPropertyBufferSize = 260;

// Owns a device information set for the length of one listing.
class DeviceInfoSet {
public:
    DeviceInfoSet(const GUID& guid, DWORD flags) : set(SetupDiGetClassDevsA(&guid, nullptr, nullptr, flags)) {}
    ~DeviceInfoSet()
    {
        if (isValid())
            SetupDiDestroyDeviceInfoList(set);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

    bool isValid() const { return set != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return set; }

    bool device(DWORD index, SP_DEVINFO_DATA* info) const
    {
        std::memset(info, 0, sizeof *info);
        info->cbSize = sizeof *info;
        return SetupDiEnumDeviceInfo(set, index, info) != FALSE;
    }

private:
    HDEVINFO set;
};

// The friendly name, always NUL-terminated: at most 259 bytes are read into
// the 260-byte buffer.
bool friendlyNameOf(const DeviceInfoSet& devices, SP_DEVINFO_DATA* info, char (&name)[kPropertyBufferSize])
{
    std::memset(name, 0, sizeof name);
    return SetupDiGetDeviceRegistryPropertyA(devices.get(), info, SPDRP_FRIENDLYNAME, nullptr,
                                             reinterpret_cast<PBYTE>(name), kPropertyBufferSize - 1, nullptr)
        != FALSE;
}

// The device path of one interface, or an empty text when it cannot be read.
std::string devicePathOf(const DeviceInfoSet& devices, SP_DEVICE_INTERFACE_DATA* interfaceData)
{
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(devices.get(), interfaceData, nullptr, 0, &required, nullptr);
    // A size that cannot even hold the fixed part would make the fetch
    // write past the block.
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return std::string();
    std::unique_ptr<char[]> block(new (std::nothrow) char[required]());
    if (!block)
        return std::string();
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(devices.get(), interfaceData, detail, required, nullptr, nullptr))
        return std::string();
    // The path runs to the end of the block at most.
    const std::size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    return std::string(detail->DevicePath, strnlen(detail->DevicePath, room));
}

// A text property of a device, control characters replaced by '?' so a
// description never breaks a line or drives a terminal; empty when unknown.
std::string textPropertyOf(const DeviceInfoSet& devices, SP_DEVINFO_DATA* info, DWORD property)
{
    char text[kPropertyBufferSize] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(devices.get(), info, property, nullptr, reinterpret_cast<PBYTE>(text),
                                           kPropertyBufferSize - 1, nullptr))
        return std::string();
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return shown;
}

// Windows knows the maker and the description of a device; its serial
// number is not among the setup properties.
KvPortDescription describeDevice(const DeviceInfoSet& devices, SP_DEVINFO_DATA* info)
{
    KvPortDescription description;
    description.manufacturer = textPropertyOf(devices, info, SPDRP_MFG);
    description.product = textPropertyOf(devices, info, SPDRP_DEVICEDESC);
    return description;
}

} // namespace

KvMultiStringWriter::KvMultiStringWriter(char* buffer_, unsigned capacity) : buffer(buffer_), freeSpace(capacity) {}

bool KvMultiStringWriter::append(const char* entry)
{
    const std::size_t length = std::strlen(entry);
    if (buffer == nullptr || length + 1 >= freeSpace)
        return false;
    const unsigned needed = static_cast<unsigned>(length) + 1;
    std::memcpy(buffer + used, entry, needed);
    used += needed;
    freeSpace -= needed;
    buffer[used] = '\0';  // list end, overwritten by the next entry
    ++stored;
    return true;
}

bool kvPortNameFromFriendlyName(const char* friendlyName, std::string* portName)
{
    if (friendlyName == nullptr)
        return false;
    // The ")" that closes "(COM": a maker's "(R)" or "(rev 2)" may come first.
    const char* open = std::strstr(friendlyName, "(COM");
    const char* close = open != nullptr ? std::strchr(open, ')') : nullptr;
    if (open == nullptr || close == nullptr || close - open <= 4)
        return false;
    portName->assign(open + 1, close);
    return true;
}

int enumComPortNames(char* buffer, unsigned capacity)
{
    DeviceInfoSet devices(kPortsClass, DIGCF_PRESENT);
    if (!devices.isValid())
        return 0;
    KvMultiStringWriter writer(buffer, capacity);
    SP_DEVINFO_DATA info;
    for (DWORD index = 0; devices.device(index, &info); ++index) {
        char name[kPropertyBufferSize];
        std::string port;
        if (friendlyNameOf(devices, &info, name) && kvPortNameFromFriendlyName(name, &port))
            writer.append(port.c_str());
    }
    return writer.count();
}

int enumUsbPortPaths(char* buffer, unsigned capacity)
{
    DeviceInfoSet devices(kUsbPrintInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (!devices.isValid())
        return 0;
    KvMultiStringWriter writer(buffer, capacity);
    SP_DEVINFO_DATA info;
    for (DWORD index = 0; devices.device(index, &info); ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData;
        for (DWORD member = 0;; ++member) {
            std::memset(&interfaceData, 0, sizeof interfaceData);
            interfaceData.cbSize = sizeof interfaceData;
            if (!SetupDiEnumDeviceInterfaces(devices.get(), &info, &kUsbPrintInterface, member, &interfaceData))
                break;
            const std::string path = devicePathOf(devices, &interfaceData);
            if (!path.empty())
                writer.append(path.c_str());
        }
    }
    return writer.count();
}

KvPortDescription kvDescribeComPort(const char* name)
{
    DeviceInfoSet devices(kPortsClass, DIGCF_PRESENT);
    if (name == nullptr || !devices.isValid())
        return KvPortDescription();
    SP_DEVINFO_DATA info;
    for (DWORD index = 0; devices.device(index, &info); ++index) {
        char friendly[kPropertyBufferSize];
        std::string port;
        if (friendlyNameOf(devices, &info, friendly) && kvPortNameFromFriendlyName(friendly, &port)
            && port == name)
            return describeDevice(devices, &info);
    }
    return KvPortDescription();
}

KvPortDescription kvDescribeUsbPort(const char* path)
{
    DeviceInfoSet devices(kUsbPrintInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (path == nullptr || !devices.isValid())
        return KvPortDescription();
    SP_DEVINFO_DATA info;
    for (DWORD index = 0; devices.device(index, &info); ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData;
        for (DWORD member = 0;; ++member) {
            std::memset(&interfaceData, 0, sizeof interfaceData);
            interfaceData.cbSize = sizeof interfaceData;
            if (!SetupDiEnumDeviceInterfaces(devices.get(), &info, &kUsbPrintInterface, member, &interfaceData))
                break;
            // Device paths differ in letter case between the listing and
            // what an operator may have kept.
            if (_stricmp(devicePathOf(devices, &interfaceData).c_str(), path) == 0)
                return describeDevice(devices, &info);
        }
    }
    return KvPortDescription();
}
