// Drives: which file or device stands behind a BIOS drive number, and opening its medium.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drives.h"
#include "medium.h"
#include "write_signals.h"

bool drivePath(unsigned drive, char* path, unsigned pathSize)
{
    char name[32];
    snprintf(name, sizeof name, "ZANT_DRIVE_%u", drive);
    if (const char* value = getenv(name))
        return snprintf(path, pathSize, "%s", value) < int(pathSize);
    if (drive >= 128)
        return false;
    snprintf(path, pathSize, "/dev/fd%u", drive);
    return true;
}

// Direct I/O only where the device's logical sectors are no larger than ours.
static bool enableDirectIo(int fd)
{
    int logicalSectorSize = 0;
    if (ioctl(fd, BLKSSZGET, &logicalSectorSize) != 0 || logicalSectorSize <= 0 ||
        logicalSectorSize > 512)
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

// Only a file or a block device can be a medium; opening a FIFO would wait for a writer for
// ever, and opening a terminal could make it the program's own. What stat cannot see is left
// to open to report.
static bool mayBeMedium(const char* path)
{
    struct stat info;
    return stat(path, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}

uint8_t openForReading(unsigned drive, Medium& medium)
{
    if (medium.readable)
        return 0;
    char path[4096];
    if (!drivePath(drive, path, sizeof path) || !mayBeMedium(path))
        return 0x80;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY ? 0xAA : 0x80;
    struct stat info;
    uint64_t bytes = 0;
    // A block device of no size has no medium in it, as an unbound loop device.
    if (fstat(fd, &info) != 0 || !mediumSize(fd, info, bytes) ||
        (S_ISBLK(info.st_mode) && bytes == 0)) {
        close(fd);
        return 0x80;
    }
    medium.blockDevice = S_ISBLK(info.st_mode);
    medium.readDirect = medium.blockDevice && enableDirectIo(fd);
    medium.bytes = bytes;
    medium.geometry = mediumGeometry(drive, fd, medium.blockDevice, bytes);
    medium.readFd = fd;
    medium.readable = true;
    return 0;
}

static uint8_t writeOpenStatus(int error)
{
    switch (error) {
    case EROFS:
    case EACCES:
    case EPERM:
        return 0x03;
    case EBUSY:
        return 0xAA;
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return 0x80;
    default:
        return 0x20;
    }
}

static bool isLoopDeviceName(const char* name)
{
    if (strncmp(name, "loop", 4) != 0 || name[4] == '\0')
        return false;
    for (const char* p = name + 4; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// In use, as a drive's own device is when its exclusive claim fails: another holder (a mount,
// a program that opened it with O_EXCL) keeps an exclusive claim from being granted.
static bool claimedByAnother(const char* device)
{
    int fd = open(device, O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    close(fd);
    return false;
}

// Whether a loop device in use has the file as its backing file. Each loop device's own record
// names its file by device and inode, so the file is known under any name, and also after it
// was renamed or reached through a link. Loop devices this process may not open are not known.
static bool backsLoopDeviceInUse(const struct stat& file)
{
    DIR* devices = opendir("/dev");
    if (!devices)
        return false;
    bool inUse = false;
    while (dirent* entry = readdir(devices)) {
        if (!isLoopDeviceName(entry->d_name))
            continue;
        char device[300];
        snprintf(device, sizeof device, "/dev/%s", entry->d_name);
        int fd = open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        loop_info64 loop{};
        bool behind = ioctl(fd, LOOP_GET_STATUS64, &loop) == 0 &&
                      dev_t(loop.lo_device) == file.st_dev && ino_t(loop.lo_inode) == file.st_ino;
        close(fd);
        if (behind && claimedByAnother(device)) {
            inUse = true;
            break;
        }
    }
    closedir(devices);
    return inUse;
}

// Block devices are claimed exclusively, so a mounted device is refused, and written
// synchronously, so a request's status is the medium's and not the page cache's. A file behind
// a loop device in use is refused the same way: writing it would overwrite what is mounted.
uint8_t openForWriting(unsigned drive, Medium& medium)
{
    if (medium.writable)
        return 0;
    char path[4096];
    if (!drivePath(drive, path, sizeof path))
        return 0x80;
    if (!failWritesInsteadOf(SIGXFSZ))
        return 0x20;
    int flags = O_RDWR | O_CLOEXEC;
    if (medium.blockDevice)
        flags |= O_EXCL | O_DSYNC;
    int fd = open(path, flags);
    if (fd < 0)
        return writeOpenStatus(errno);
    if (!medium.blockDevice) {
        struct stat info;
        uint8_t status = fstat(fd, &info) != 0 ? 0x20 : backsLoopDeviceInUse(info) ? 0xAA : 0;
        if (status != 0) {
            close(fd);
            return status;
        }
    }
    medium.writeDirect = medium.blockDevice && enableDirectIo(fd);
    medium.writeFd = fd;
    medium.writable = true;
    return 0;
}

// Where a file's data lives: its inode, or for a device node its type and device number. A
// loop device's data lives in the file behind it, so the two are one medium under two names.
struct DataHome {
    bool deviceNode;
    mode_t type;
    dev_t device;
    ino_t inode;
};

static DataHome dataHome(const struct stat& info, int fd)
{
    loop_info64 loop{};
    if (S_ISBLK(info.st_mode) && fd >= 0 && ioctl(fd, LOOP_GET_STATUS64, &loop) == 0)
        return DataHome{false, 0, dev_t(loop.lo_device), ino_t(loop.lo_inode)};
    if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode))
        return DataHome{true, mode_t(info.st_mode & S_IFMT), info.st_rdev, 0};
    return DataHome{false, 0, info.st_dev, info.st_ino};
}

static bool sameHome(const DataHome& a, const DataHome& b)
{
    return a.deviceNode == b.deviceNode && a.type == b.type && a.device == b.device &&
           a.inode == b.inode;
}

bool isDriveMedium(unsigned drive, int fd)
{
    char path[4096];
    struct stat driveInfo, fileInfo;
    if (drive > 255 || !drivePath(drive, path, sizeof path) || stat(path, &driveInfo) != 0 ||
        fstat(fd, &fileInfo) != 0)
        return false;
    // Opened without waiting for a medium, only to ask a block device what is behind it.
    int driveFd = S_ISBLK(driveInfo.st_mode) ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    bool same = sameHome(dataHome(driveInfo, driveFd), dataHome(fileInfo, fd));
    if (driveFd >= 0)
        close(driveFd);
    return same;
}
