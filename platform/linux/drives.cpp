// Drives: which file or device stands behind a BIOS drive number, and opening its medium.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bios.h"
#include "drive_settings.h"
#include "drives.h"
#include "extent.h"
#include "in_use.h"
#include "locks.h"
#include "mounts.h"
#include "paths.h"
#include "write_signals.h"
#include "zant.h"

// Direct I/O only where the device's logical sectors are no larger than ours.
static bool enableDirectIo(int fd)
{
    int logicalSectorSize = 0;
    if (ioctl(fd, BLKSSZGET, &logicalSectorSize) != 0 || logicalSectorSize <= 0 ||
        logicalSectorSize > SectorSize)
        return false;
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

static bool mediumSize(int fd, const struct stat& info, uint64_t& bytes)
{
    if (S_ISREG(info.st_mode)) {
        bytes = uint64_t(info.st_size);
        return true;
    }
    return S_ISBLK(info.st_mode) && ioctl(fd, BLKGETSIZE64, &bytes) == 0;
}

// The drive's file or device, held (paths.h) and known before it is opened: only a file or a
// block device can be a medium, and opening a FIFO would wait for a writer for ever, opening a
// terminal could make it the program's own. -1 for anything else, or where the name leads to
// nothing that can be held.
static int holdMedium(const char* path, bool forWriting, struct stat& info)
{
    int held = holdPath(path, forWriting);
    if (held < 0)
        return -1;
    if (fstat(held, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
        close(held);
        return -1;
    }
    return held;
}

// Not O_NONBLOCK: the floppy driver then skips the checks it makes when it is opened, for a
// diskette in the drive and, for writing, one that is not write-protected.
uint8_t openForReading(unsigned drive, Medium& medium)
{
    if (medium.readable)
        return StatusOk;
    char path[PathSize];
    if (!drivePath(drive, path, sizeof path))
        return StatusNotReady;
    struct stat info;
    int held = holdMedium(path, false, info);
    if (held < 0)
        return StatusNotReady;
    int fd = openHeld(held, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY ? StatusInUse : StatusNotReady;
    uint64_t bytes = 0;
    // A block device of no size has no medium in it, as an unbound loop device.
    if (fstat(fd, &info) != 0 || !mediumSize(fd, info, bytes) ||
        (S_ISBLK(info.st_mode) && bytes == 0)) {
        close(fd);
        return StatusNotReady;
    }
    medium.blockDevice = S_ISBLK(info.st_mode);
    medium.readDirect = medium.blockDevice && enableDirectIo(fd);
    medium.bytes = bytes;
    medium.geometry = mediumGeometry(drive, fd, medium.blockDevice, bytes);
    medium.device = info.st_dev;
    medium.inode = info.st_ino;
    if (!medium.blockDevice)
        lockForReading(fd);
    medium.readFd = fd;
    medium.readable = true;
    return StatusOk;
}

static uint8_t writeOpenStatus(int error)
{
    switch (error) {
    case EROFS:
    case EACCES:
    case EPERM:
        return StatusWriteProtected;
    case EBUSY:
        return StatusInUse;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return StatusNotReady;
    default:
        return StatusWriteError;
    }
}

// The run's own lock for reading gives way to its lock for writing, which stands for its reads
// as well. It is not asked for again where that is refused: of two runs that both opened the
// file to write it, one must be left to have it.
static bool lockDriveFile(const Medium& medium, int fd)
{
    unlockFile(medium.readFd);
    return lockForWriting(fd);
}

// Written by this run alone, and nothing written that is live elsewhere: a regular file is
// locked for writing, so that a second run reading or writing it is refused, and neither it nor
// a block device may be the medium of a loop device in use (a mounted file system), nor a loop
// device over a medium that is. A device opened with O_EXCL is this run's own claim. Found free,
// the medium is watched for the rest of the run, with that claim as its own.
static uint8_t claimForWriting(Medium& medium, int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return StatusWriteError;
    if (S_ISREG(info.st_mode) && !lockDriveFile(medium, fd))
        return errno == EAGAIN || errno == EACCES ? StatusInUse : StatusWriteError;
    dev_t own = medium.blockDevice && S_ISBLK(info.st_mode) ? info.st_rdev : 0;
    countDeviceEvents(medium.watch);
    bool someOver = true;
    if (mediumInUse(fd, own, &someOver))
        return StatusInUse;
    startWatch(medium.watch, fd, own, someOver);
    return StatusOk;
}

// Block devices are claimed exclusively, so a mounted device is refused, and written
// synchronously, so a request's status is the medium's and not the page cache's. The name must
// still lead to the file opened for reading, and a file planted by another user in a shared
// folder is not opened: either way the drive has no medium that can be had.
uint8_t openForWriting(unsigned drive, Medium& medium)
{
    if (medium.writable)
        return StatusOk;
    char path[PathSize];
    if (!drivePath(drive, path, sizeof path))
        return StatusNotReady;
    if (!failWritesInsteadOf(SIGXFSZ))
        return StatusWriteError;
    struct stat info;
    int held = holdMedium(path, true, info);
    if (held >= 0 && (info.st_dev != medium.device || info.st_ino != medium.inode)) {
        close(held);
        held = -1;
    }
    if (held < 0)
        return StatusNotReady;
    int flags = O_RDWR | O_NOCTTY | O_CLOEXEC;
    if (medium.blockDevice)
        flags |= O_EXCL | O_DSYNC;
    int fd = openHeld(held, flags);
    if (fd < 0)
        return writeOpenStatus(errno);
    if (uint8_t status = claimForWriting(medium, fd)) {
        close(fd);
        return status;
    }
    medium.writeDirect = medium.blockDevice && enableDirectIo(fd);
    medium.writeFd = fd;
    medium.writable = true;
    return StatusOk;
}

// A partition's data lives on its disk and a loop device's in the medium behind it, so the
// two are one medium wherever their bytes overlap there. Where that cannot be told, they may be.
bool isDriveMedium(unsigned drive, int fd)
{
    char path[PathSize];
    struct stat driveInfo, fileInfo;
    return drive <= LastDrive && drivePath(drive, path, sizeof path) &&
           statPath(path, driveInfo) && fstat(fd, &fileInfo) == 0 &&
           sameMedium(driveInfo, fileInfo);
}

// The image's file system holds the bytes it is made of on the block device it is mounted from.
bool fileSystemOnDrive(unsigned drive, int fd)
{
    char path[PathSize];
    struct stat driveInfo, fileSystem{};
    if (drive > LastDrive || !drivePath(drive, path, sizeof path) || !statPath(path, driveInfo))
        return false;
    beginMountCheck();
    fileSystem.st_mode = S_IFBLK;
    if (!fileSystemDevice(fd, fileSystem.st_rdev))
        return !mountsKnown();
    return sameMedium(driveInfo, fileSystem);
}
