// Drives: which file or device stands behind a BIOS drive number, and opening its medium.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "geometry.h"
#include "watch.h"

// What the disk services know of one drive's medium once it has been opened.
struct Medium {
    bool readable;       // readFd is open
    bool writable;       // writeFd is open
    bool blockDevice;
    bool readDirect;     // readFd bypasses the page cache
    bool writeDirect;    // writeFd bypasses the page cache
    int readFd;
    int writeFd;
    dev_t device;        // the file readFd opened, which writeFd must be too
    ino_t inode;
    uint64_t bytes;
    MediumGeometry geometry;
    Watch watch;         // writeFd's medium, looked at again while it is written
};

// Opens the medium once for reading (and learns its size and geometry), a file locked for
// reading (locks.h) for the rest of the run; a BIOS status.
uint8_t openForReading(unsigned drive, Medium& medium);

// Opens the medium a second time, for reading and writing, a file locked for writing instead,
// and starts its watch (watch.h); a BIOS status.
uint8_t openForWriting(unsigned drive, Medium& medium);

// True when the open file fd is the very file or device behind BIOS drive `drive`, or holds
// the same data, as a loop device and its file do.
bool isDriveMedium(unsigned drive, int fd);

// True when the file system that holds the open file lies on the medium of BIOS drive `drive`,
// some of its bytes there (an image in the file system mounted from the drive read), or may:
// where the block device it is mounted from cannot be told apart from the drive. False where
// the file system shows no block device (tmpfs, FUSE, an overlay).
bool fileSystemOnDrive(unsigned drive, int fd);
