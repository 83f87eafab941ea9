#pragma once
// Where the POSIX port listings look: the sysfs tree for the inventory and
// the device directory for the paths they report. Tests point both at a
// tree of their own; nullptr restores /sys and /dev. Not thread-safe: set it
// before listing.

void kvSetPortListingRoots(const char* sysRoot, const char* devRoot);
