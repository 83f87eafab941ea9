// Port inventories from sysfs: serial ports from /sys/class/tty, USB
// printers from /sys/class/usbmisc (the usblp driver's lpN devices). A
// port's description comes from the USB device it hangs off, found by
// walking up from the class entry's device link.
#include "KvPortListing.h"
#include "KvPortListing_posix.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ListingRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

ListingRoots& listingRoots()
{
    static ListingRoots roots;
    return roots;
}

// Appends entries under the free-space rule of the port panel's buffer.
class MultiStringWriter {
public:
    MultiStringWriter(char* buffer, unsigned capacity) : buffer(buffer), freeSpace(capacity) {}

    void append(const std::string& entry)
    {
        const unsigned needed = static_cast<unsigned>(entry.size()) + 1;
        if (buffer == nullptr || entry.size() >= freeSpace || needed >= freeSpace)
            return;
        std::memcpy(buffer + used, entry.c_str(), needed);
        used += needed;
        freeSpace -= needed;
        buffer[used] = '\0';  // list end, overwritten by the next entry
        ++stored;
    }

    int count() const { return stored; }

private:
    char* buffer;
    unsigned freeSpace;
    unsigned used = 0;
    int stored = 0;
};

std::vector<std::string> entriesOf(const fs::path& directory)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    return names;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// ttyUSB2 before ttyUSB10: names compare by their letters, then by the
// number they end in.
bool naturalLess(const std::string& a, const std::string& b)
{
    const auto split = [](const std::string& name) {
        const std::size_t digits = name.find_last_not_of("0123456789") + 1;
        const std::string number = name.substr(digits);
        return std::make_pair(name.substr(0, digits), number.empty() ? -1L : std::stol(number.substr(0, 9)));
    };
    return split(a) < split(b);
}

bool isSerialPortName(const std::string& name)
{
    static const char* const prefixes[] = {"ttyUSB", "ttyACM", "ttyAMA", "ttyS"};
    for (const char* prefix : prefixes) {
        const std::size_t length = std::strlen(prefix);
        if (startsWith(name, prefix) && name.size() > length
            && name.find_first_not_of("0123456789", length) == std::string::npos)
            return true;
    }
    return false;
}

// The UART type the serial core found; 0 means no chip answered. -1 when
// the driver does not report one (USB and ACM adapters).
int uartType(const fs::path& classEntry)
{
    std::ifstream file(classEntry / "type");
    int type = -1;
    if (!(file >> type))
        return -1;
    return type;
}

// A tty node exists for every legacy 8250 slot whether or not a chip sits
// there; only a port with a device behind it, and a UART where the serial
// core reports one, is real.
bool isBackedByDriver(const fs::path& classEntry)
{
    std::error_code error;
    const fs::path device = fs::canonical(classEntry / "device", error);
    if (error)
        return false;
    const int type = uartType(classEntry);
    if (type >= 0)
        return type != 0;
    return device.filename() != "serial8250";
}

std::vector<std::string> serialPortNames()
{
    const fs::path ttyClass = fs::path(listingRoots().sys) / "class" / "tty";
    std::vector<std::string> names;
    for (const std::string& name : entriesOf(ttyClass)) {
        if (isSerialPortName(name) && isBackedByDriver(ttyClass / name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

bool isUsbPrinterName(const std::string& name)
{
    return startsWith(name, "lp") && name.size() > 2
        && name.find_first_not_of("0123456789", 2) == std::string::npos;
}

std::vector<std::string> usbPrinterPaths()
{
    const fs::path usbmiscClass = fs::path(listingRoots().sys) / "class" / "usbmisc";
    std::vector<std::string> names;
    for (const std::string& name : entriesOf(usbmiscClass)) {
        if (isUsbPrinterName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), naturalLess);
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back((fs::path(listingRoots().dev) / "usb" / name).string());
    return paths;
}

// Device strings are the device's own: a line of at most this many bytes.
constexpr std::size_t kLongestDeviceString = 255;
// sysfs nests a USB interface only a few levels below its device.
constexpr int kMostLevelsUp = 8;

// One attribute line; control characters (a device may send any byte)
// become '?', so a description never breaks a line or drives a terminal.
std::string deviceString(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line))
        return std::string();
    if (line.size() > kLongestDeviceString)
        line.resize(kLongestDeviceString);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return line;
}

// The USB device (the directory with idVendor) above a class entry's
// device, never leaving the sysfs tree.
bool findUsbDevice(const fs::path& classEntry, fs::path* usbDevice)
{
    std::error_code error;
    const fs::path top = fs::canonical(listingRoots().sys, error);
    if (error)
        return false;
    fs::path at = fs::canonical(classEntry / "device", error);
    for (int level = 0; !error && level < kMostLevelsUp; ++level) {
        const bool inside = std::mismatch(top.begin(), top.end(), at.begin(), at.end()).first == top.end();
        if (!inside || at == top)
            return false;
        if (fs::exists(at / "idVendor", error)) {
            *usbDevice = at;
            return true;
        }
        at = at.parent_path();
    }
    return false;
}

KvPortDescription describeClassEntry(const fs::path& classEntry)
{
    KvPortDescription description;
    fs::path device;
    if (!findUsbDevice(classEntry, &device))
        return description;
    description.manufacturer = deviceString(device / "manufacturer");
    description.product = deviceString(device / "product");
    description.serialNumber = deviceString(device / "serial");
    return description;
}

int storeAll(const std::vector<std::string>& entries, char* buffer, unsigned capacity)
{
    MultiStringWriter writer(buffer, capacity);
    for (const std::string& entry : entries)
        writer.append(entry);
    return writer.count();
}

} // namespace

void kvSetPortListingRoots(const char* sysRoot, const char* devRoot)
{
    listingRoots().sys = sysRoot != nullptr ? sysRoot : "/sys";
    listingRoots().dev = devRoot != nullptr ? devRoot : "/dev";
}

int enumComPortNames(char* buffer, unsigned capacity)
{
    return storeAll(serialPortNames(), buffer, capacity);
}

int enumUsbPortPaths(char* buffer, unsigned capacity)
{
    return storeAll(usbPrinterPaths(), buffer, capacity);
}

KvPortDescription kvDescribeComPort(const char* name)
{
    if (name == nullptr || !isSerialPortName(name))
        return KvPortDescription();
    return describeClassEntry(fs::path(listingRoots().sys) / "class" / "tty" / name);
}

KvPortDescription kvDescribeUsbPort(const char* path)
{
    if (path == nullptr)
        return KvPortDescription();
    // Only a path the listing gives: the device directory's usb/lpN.
    const fs::path device(path);
    const std::string name = device.filename().string();
    if (!isUsbPrinterName(name) || device.parent_path() != fs::path(listingRoots().dev) / "usb")
        return KvPortDescription();
    return describeClassEntry(fs::path(listingRoots().sys) / "class" / "usbmisc" / name);
}
