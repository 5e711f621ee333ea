// Where a medium's bytes lie: the regular file or whole device at the bottom of its partitions
// and loop devices, and the range of bytes within it, as the kernel tells.
#pragma once

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// What a medium's data is known by: a file by its file system and inode, a device by its type
// and number.
struct MediumIdentity {
    mode_t type;   // S_IFREG, S_IFBLK, S_IFCHR, ...
    dev_t device;  // st_dev of a file, st_rdev of a device
    ino_t inode;   // of a file; 0 for a device
};

// A range of bytes of a file or whole device. A file or whole device is all of itself.
struct MediumExtent {
    MediumIdentity base;
    uint64_t offset;
    uint64_t length;  // UINT64_MAX: to the base's end, however large it grows
    dev_t loop;       // the loop device that serves base when base is a file; 0: none
};

MediumIdentity identityOf(const struct stat& info);

// The medium's extent, down its partitions and loop devices. False where some device on the
// way cannot be told; where that is a loop device this user may not open, unasked is that
// device (else 0), and extent the range within it. name, when given, is the kernel's name of
// the medium, a block device (as /sys/class/block lists it), to find its node by.
bool extentOf(const MediumIdentity& medium, MediumExtent& extent, dev_t& unasked,
              const char* name = nullptr);

// Whether the two share a byte.
bool overlap(const MediumExtent& a, const MediumExtent& b);

// Whether the two share a byte: overlapping ranges of one file or whole device. True also when
// the extent of either cannot be told.
bool sameMedium(const struct stat& a, const struct stat& b);

// The disk a partition lies on; a whole device is its own. False where it cannot be told.
bool diskOf(dev_t device, dev_t& disk);

// Whether a loop device that this user may not open might serve the regular file open as fd,
// told by the name of its file that sysfs gives (which may lead elsewhere now, and is not
// followed) and the mounts of the check (mounts.h): no where that name lies on no mount of the
// file's file system, or, for a file of one link, names another place in that file system than
// the file's own. True where the name is of a file since deleted, or the file has other links,
// or anything cannot be told. Bound loop devices only.
bool loopMayServe(dev_t loop, int fd, const struct stat& file);

// The block device that holds the file system of the open file: its st_dev where that is a
// block device, else the device node its mount (mounts.h) names as its source, as for
// btrfs. False where the file system shows none: tmpfs, FUSE, an overlay, NFS.
bool fileSystemDevice(int fd, dev_t& device);
