#pragma once
// Device inventories for the port panel: the serial ports and the USB
// printer ports that exist right now.
//
// Both fill a caller's buffer with a multi-string: every entry as a
// NUL-terminated 8-bit string right after the previous one, and an empty
// string after the last. An entry is stored only when its length plus its
// NUL is smaller than the space still free, so the closing NUL always fits;
// an entry that does not fit is skipped and the listing goes on. When
// nothing is stored the buffer is left untouched. The result is the number
// of entries stored.

#include <string>
#include <vector>

// Serial port names as the serial channel opens them (COM3, ttyUSB0).
int enumComPortNames(char* buffer, unsigned capacity);

// USB printer device paths as the USB channel opens them.
int enumUsbPortPaths(char* buffer, unsigned capacity);

// The first `count` entries of a listing's multi-string; reads at most
// `capacity` bytes, so an unterminated tail is left out.
std::vector<std::string> kvMultiStringEntries(const char* buffer, unsigned capacity, unsigned count);

// The listings above, whole, in listing order, for the fronts.
std::vector<std::string> kvListComPortNames();
std::vector<std::string> kvListUsbPortPaths();

// What the system knows about the device behind a listed port. Texts come
// from the device itself: control characters are replaced by '?', and each
// is empty where nothing is known.
struct KvPortDescription {
    std::string manufacturer;
    std::string product;
    std::string serialNumber;

    // "Manufacturer Product, serial NUMBER" with the parts that are known;
    // empty when none is.
    std::string text() const
    {
        std::string shown = manufacturer;
        if (!product.empty())
            shown += (shown.empty() ? "" : " ") + product;
        if (!serialNumber.empty())
            shown += (shown.empty() ? "serial " : ", serial ") + serialNumber;
        return shown;
    }
};

// name: an entry of enumComPortNames; path: an entry of enumUsbPortPaths.
// Anything else gets an empty description.
KvPortDescription kvDescribeComPort(const char* name);
KvPortDescription kvDescribeUsbPort(const char* path);
