#pragma once
// How a serial port or USB printer named by the operator maps to a device
// path: the one the channel opens, and one canonical name per device that
// the printer lock and the check for a printer named twice compare, so that
// "pts/1", "/dev/pts/1" and a link to it are one printer.

#include <string>

// The path the serial channel opens for a port name: "ttyUSB0" and "pts/1"
// under /dev, an absolute path as it is (Windows: "COM3" as "\\.\COM3").
std::string kvSerialDevicePath(const std::string& name);
// One name for a serial port however it was written, for the printer lock
// and for telling that one printer was named twice: kvSerialDevicePath, with
// links resolved where the device exists (POSIX); on Windows the upper-case
// name without the "\\.\" prefix.
std::string kvCanonicalSerialDevice(const std::string& name);
// The same for a USB printer path, which the USB channel opens as given (a
// relative path from the working directory): made absolute, links resolved
// where it exists; on Windows as given, case-folded.
std::string kvCanonicalUsbDevice(const std::string& path);
