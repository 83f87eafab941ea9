// The port listings over a fake sysfs tree built the way the kernel lays
// out /sys/class/tty and /sys/class/usbmisc.

#include "KvPortListing.h"
#include "posix/KvPortListing_posix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> splitMultiString(const char* buffer, int count)
{
    std::vector<std::string> entries;
    const char* p = buffer;
    for (int i = 0; i < count && *p != '\0'; ++i) {
        entries.emplace_back(p);
        p += entries.back().size() + 1;
    }
    EXPECT_EQ(*p, '\0') << "list terminator";
    return entries;
}

class FakeSysfs : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/corvane-sysfs-XXXXXX";
        root = ::mkdtemp(pattern);
        kvSetPortListingRoots((root / "sys").c_str(), "/devroot");
    }

    void TearDown() override
    {
        kvSetPortListingRoots(nullptr, nullptr);
        fs::remove_all(root);
    }

    // A tty class entry; device names the device directory it links to
    // (empty: no device link), type the UART type file (negative: none).
    void addTty(const std::string& name, const std::string& device, int type = -1)
    {
        const fs::path entry = root / "sys/class/tty" / name;
        fs::create_directories(entry);
        if (!device.empty()) {
            const fs::path target = root / "sys/devices" / device;
            fs::create_directories(target);
            fs::create_directory_symlink(target, entry / "device");
        }
        if (type >= 0)
            std::ofstream(entry / "type") << type << "\n";
    }

    void addUsbmisc(const std::string& name, const std::string& device = "")
    {
        const fs::path entry = root / "sys/class/usbmisc" / name;
        fs::create_directories(entry);
        if (!device.empty()) {
            fs::create_directories(root / "sys/devices" / device);
            fs::create_directory_symlink(root / "sys/devices" / device, entry / "device");
        }
    }

    // A USB device directory as the kernel shows one: idVendor and the
    // string descriptors it has (an empty text: no such file).
    void addUsbDevice(const fs::path& dir, const std::string& manufacturer, const std::string& product,
                      const std::string& serial)
    {
        fs::create_directories(dir);
        std::ofstream(dir / "idVendor") << "0403\n";
        const std::pair<const char*, const std::string*> strings[] = {
            {"manufacturer", &manufacturer}, {"product", &product}, {"serial", &serial}};
        for (const auto& [file, text] : strings)
            if (!text->empty())
                std::ofstream(dir / file) << *text << "\n";
    }

    fs::path root;
};

} // namespace

TEST_F(FakeSysfs, SerialPortsAreTheDriverBackedOnesInNaturalOrder)
{
    addTty("ttyUSB10", "pci0/usb1/1-1:1.0/ttyUSB10");
    addTty("ttyUSB2", "pci0/usb1/1-2:1.0/ttyUSB2");
    addTty("ttyUSB3", "");  // left over without a device
    addTty("ttyACM0", "pci0/usb1/1-3:1.0");
    addTty("ttyAMA0", "platform/fe201000.serial", 3);
    addTty("ttyS0", "pnp0/00:05", 4);          // a 16550A that answered
    addTty("ttyS1", "platform/serial8250", 0);  // a legacy slot with no chip
    addTty("ttyS2", "platform/serial8250");     // no type reported, placeholder device
    addTty("ttyS3", "platform/serial8250", 4);  // legacy slot with a real chip
    addTty("tty0", "");
    addTty("console", "");
    addTty("ttyUSBx", "pci0/odd");
    char buffer[4096];
    const int count = enumComPortNames(buffer, sizeof buffer);
    EXPECT_EQ(splitMultiString(buffer, count),
              (std::vector<std::string>{"ttyACM0", "ttyAMA0", "ttyS0", "ttyS3", "ttyUSB2", "ttyUSB10"}));
}

TEST_F(FakeSysfs, UsbPrintersAreListedAsDevicePaths)
{
    addUsbmisc("lp1");
    addUsbmisc("lp0");
    addUsbmisc("hiddev0");
    addUsbmisc("lp10");
    char buffer[4096];
    const int count = enumUsbPortPaths(buffer, sizeof buffer);
    EXPECT_EQ(splitMultiString(buffer, count),
              (std::vector<std::string>{"/devroot/usb/lp0", "/devroot/usb/lp1", "/devroot/usb/lp10"}));
}

TEST_F(FakeSysfs, EmptyOrMissingInventoryLeavesTheBufferUntouched)
{
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(enumComPortNames(buffer, sizeof buffer), 0);
    EXPECT_EQ(enumUsbPortPaths(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, 'x'));
}

TEST_F(FakeSysfs, EntriesThatDoNotFitAreSkipped)
{
    addTty("ttyACM10", "usb/a");       // 8 characters + NUL = 9
    addTty("ttyS0", "pnp/00:05", 4);   // 5 characters + NUL = 6
    addTty("ttyUSB0", "usb/b");        // 7 characters + NUL = 8
    struct Case {
        unsigned capacity;
        std::vector<std::string> expected;
    };
    // An entry needs its length plus its NUL to be smaller than the free
    // space, so the closing NUL always fits; an entry that does not fit
    // does not stop a shorter one after it.
    const Case cases[] = {
        {0, {}},
        {6, {}},
        {7, {"ttyS0"}},
        {9, {"ttyS0"}},
        {10, {"ttyACM10"}},
        {16, {"ttyACM10", "ttyS0"}},
        {23, {"ttyACM10", "ttyS0"}},
        {24, {"ttyACM10", "ttyS0", "ttyUSB0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::vector<char> buffer(c.capacity + 1, 'x');
        const int count = enumComPortNames(buffer.data(), c.capacity);
        EXPECT_EQ(count, static_cast<int>(c.expected.size()));
        if (count > 0)
            EXPECT_EQ(splitMultiString(buffer.data(), count), c.expected);
        else
            EXPECT_EQ(buffer[0], 'x') << "untouched";
        EXPECT_EQ(buffer[c.capacity], 'x') << "nothing past the capacity";
    }
}

TEST(PortListing, NullBufferStoresNothing)
{
    EXPECT_EQ(enumComPortNames(nullptr, 0), 0);
    EXPECT_EQ(enumUsbPortPaths(nullptr, 4096), 0);
}

TEST_F(FakeSysfs, DescriptionsComeFromTheUsbDeviceAboveThePort)
{
    const fs::path devices = root / "sys/devices";
    addUsbDevice(devices / "pci0/usb1/1-2", "FTDI", "FT232R USB UART", "A600\x1b[2JX");
    addTty("ttyUSB0", "pci0/usb1/1-2/1-2:1.0/ttyUSB0");
    addUsbDevice(devices / "pci0/usb1/1-3", "", "Gadget Serial", "");
    addTty("ttyACM0", "pci0/usb1/1-3/1-3:1.0");
    addTty("ttyS0", "pnp0/00:05", 4);  // no USB device above it
    addUsbDevice(devices / "pci0/usb1/1-4", "ACME", "LabelWriter 450", "");
    addUsbmisc("lp0", "pci0/usb1/1-4/1-4:1.0");
    // A device link that leads out of the sysfs tree finds nothing there.
    addUsbDevice(root / "outside/usb", "Elsewhere", "Not Ours", "0");
    fs::create_directories(root / "outside/usb/port");
    fs::create_directories(root / "sys/class/tty/ttyUSB7");
    fs::create_directory_symlink(root / "outside/usb/port", root / "sys/class/tty/ttyUSB7/device");

    const struct {
        const char* port;
        bool usb;
        std::string manufacturer, product, serial, text;
    } cases[] = {
        // A control character from the device never reaches a line or a terminal.
        {"ttyUSB0", false, "FTDI", "FT232R USB UART", "A600?[2JX", "FTDI FT232R USB UART, serial A600?[2JX"},
        {"ttyACM0", false, "", "Gadget Serial", "", "Gadget Serial"},
        {"ttyS0", false, "", "", "", ""},
        {"ttyUSB7", false, "", "", "", ""},
        {"ttyUSB9", false, "", "", "", ""},             // not there
        {"../../../outside/usb", false, "", "", "", ""},  // not a port name
        {"/devroot/usb/lp0", true, "ACME", "LabelWriter 450", "", "ACME LabelWriter 450"},
        {"/elsewhere/usb/lp0", true, "", "", "", ""},    // not a path the listing gives
        {"/devroot/usb/lp1", true, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const KvPortDescription d = c.usb ? kvDescribeUsbPort(c.port) : kvDescribeComPort(c.port);
        EXPECT_EQ(d.manufacturer, c.manufacturer);
        EXPECT_EQ(d.product, c.product);
        EXPECT_EQ(d.serialNumber, c.serial);
        EXPECT_EQ(d.text(), c.text);
    }
    EXPECT_EQ(KvPortDescription({"", "", "77"}).text(), "serial 77");
}
