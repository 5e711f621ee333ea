// Whether a medium's data is live elsewhere: loop devices over it, as sysfs tells every user,
// and the write lock of another run.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// What a medium's data is known by: a file by its file system and inode, a device by its type
// and number.
struct MediumIdentity {
    mode_t type;   // S_IFREG, S_IFBLK, S_IFCHR, ...
    dev_t device;  // st_dev of a file, st_rdev of a device
    ino_t inode;   // of a file; 0 for a device
};

MediumIdentity identityOf(const struct stat& info);
bool sameMedium(const MediumIdentity& a, const MediumIdentity& b);

// The medium at the bottom of a stack of loop devices over `medium`: the medium itself when it
// is no loop device. False when the file of a loop device on the way cannot be told.
bool bottomMedium(const MediumIdentity& medium, MediumIdentity& bottom);

// Whether writing a file or block device would change data that is live elsewhere: a loop
// device serves it (or one stacked on such a device) that is mounted, held by another device
// or claimed exclusively by another program; or it is a loop device whose own medium is so.
// ownDevice is a device this process has claimed itself, and is left out (0: none). True also
// where it cannot be told, as for a loop device whose file or state this user cannot learn.
bool mediumInUse(const MediumIdentity& medium, dev_t ownDevice);

// Locks the whole file for writing (an open file description lock), so that a second run that
// writes it is refused; false with errno EAGAIN or EACCES while another run holds it.
bool lockForWriting(int fd);
