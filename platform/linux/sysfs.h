// What the kernel tells every user of its block devices and mounts: sysfs attributes by device
// number, the devices' nodes, and whole lists of /proc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// A sysfs attribute (a page at most) without its last line end. False with errno set when it
// cannot be read, or is larger than the room for it.
bool readText(const char* path, char* text, size_t size);

// A list of /proc read whole into the room given, and ended with a NUL. False where it cannot
// be read, or does not fit.
bool readList(const char* path, char* text, size_t room);

// The file named in the device's sysfs folder ("" for the folder itself).
void sysfsPath(dev_t device, const char* file, char* path, size_t size);

// A major:minor attribute (a device's dev); a decimal one (its size in sectors, a partition's
// start), in bytes where it counts 512-byte sectors.
bool readDeviceNumber(const char* path, dev_t& device);
bool readNumber(dev_t device, const char* file, uint64_t& number);
bool readSectors(dev_t device, const char* file, uint64_t& bytes);

// The kernel's count of the events it has announced of its devices (uevents) since it started,
// /sys/kernel/uevent_seqnum: a device bound, resized, added or removed is one. False where it
// cannot be read.
bool readDeviceEvents(uint64_t& count);

// The device's node in /dev, checked to be that device: /dev/<name> where the kernel's name
// of it is given (as a listing of /sys/class/block does), else the one its uevent names.
bool deviceNode(dev_t device, const char* name, char* node, size_t size);
