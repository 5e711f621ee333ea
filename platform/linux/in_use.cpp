// Where a medium's bytes lie and whether they are live elsewhere, asked of sysfs and /proc so
// that every user can: each partition's place on its disk, each loop device's file and offset,
// the holders and mounts of a device, and exclusive claims where the device can be opened; and
// the locks of other runs. What cannot be asked counts as in use.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "in_use.h"
#include "paths.h"

namespace {

// What a medium's data is known by: a file by its file system and inode, a device by its type
// and number.
struct MediumIdentity {
    mode_t type;   // S_IFREG, S_IFBLK, S_IFCHR, ...
    dev_t device;  // st_dev of a file, st_rdev of a device
    ino_t inode;   // of a file; 0 for a device
};

// Where a medium's bytes lie: the file or whole device at the bottom of its partitions and loop
// devices, and the range of bytes within it. A file or whole device is all of itself.
struct MediumExtent {
    MediumIdentity base;
    uint64_t offset;
    uint64_t length;  // UINT64_MAX: to the base's end, however large it grows
    dev_t loop;       // the loop device that serves base when base is a file; 0: none
};

MediumIdentity identityOf(const struct stat& info)
{
    mode_t type = info.st_mode & S_IFMT;
    if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode))
        return MediumIdentity{type, info.st_rdev, 0};
    return MediumIdentity{type, info.st_dev, info.st_ino};
}

// Deeper stacks of partitions and loop devices than this are not followed: where their bytes
// lie is not told, and counts as everywhere.
constexpr int MaxStack = 8;

// How often a busy device is asked for its claim, and how long apart (microseconds).
constexpr int ClaimTries = 3;
constexpr useconds_t ClaimPause = 5000;

enum Answer { No, Yes, Unknown };

// A sysfs attribute (a page at most) or a line of it, without its last line end. False with
// errno set when it cannot be read, or is larger than the room for it.
bool readText(const char* path, char* text, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t length = 0;
    ssize_t got;
    do {
        got = read(fd, text + length, size - 1 - length);
        if (got > 0)
            length += size_t(got);
    } while ((got > 0 && length < size - 1) || (got < 0 && errno == EINTR));
    int error = got < 0 ? errno : EOVERFLOW;
    close(fd);
    if (got != 0) {
        errno = error;
        return false;
    }
    if (length > 0 && text[length - 1] == '\n')
        --length;
    text[length] = '\0';
    return true;
}

bool readDeviceNumber(const char* path, dev_t& device)
{
    char text[64];
    unsigned major = 0, minor = 0;
    char rest;
    if (!readText(path, text, sizeof text) || sscanf(text, "%u:%u%c", &major, &minor, &rest) != 2)
        return false;
    device = makedev(major, minor);
    return true;
}

// The device's folder in sysfs, or a file in it.
void sysfsPath(dev_t device, const char* file, char* path, size_t size)
{
    snprintf(path, size, "/sys/dev/block/%u:%u%s", major(device), minor(device), file);
}

// The device's node in /dev, as the kernel names it, checked to be that device.
bool deviceNode(dev_t device, char* node, size_t size)
{
    char path[96], event[4096];
    sysfsPath(device, "/uevent", path, sizeof path);
    if (!readText(path, event, sizeof event))
        return false;
    const char* name = strstr(event, "DEVNAME=");
    if (!name || (name != event && name[-1] != '\n'))
        return false;
    name += 8;
    int length = int(strcspn(name, "\n"));
    struct stat info;
    return snprintf(node, size, "/dev/%.*s", length, name) < int(size) && stat(node, &info) == 0 &&
           S_ISBLK(info.st_mode) && info.st_rdev == device;
}

// The file behind a loop device, from the device itself; for when the name sysfs gives is
// gone (" (deleted)") or out of this user's reach. Needs the right to open the device.
bool askLoopDevice(dev_t device, MediumIdentity& backing)
{
    char node[300];
    if (!deviceNode(device, node, sizeof node))
        return false;
    int fd = open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    loop_info64 loop{};
    bool known = ioctl(fd, LOOP_GET_STATUS64, &loop) == 0;
    close(fd);
    backing = MediumIdentity{S_IFREG, dev_t(loop.lo_device), ino_t(loop.lo_inode)};
    return known;
}

// The medium a loop device serves, by the name its sysfs record gives. No for any other device
// and for a loop device with nothing behind it.
Answer loopBacking(dev_t device, MediumIdentity& backing)
{
    char path[96], name[PathSize + 2];
    struct stat info;
    sysfsPath(device, "/loop/backing_file", path, sizeof path);
    if (!readText(path, name, sizeof name)) {
        if (errno != ENOENT)
            return Unknown;
        // No record: no loop device, or an unbound one; unless sysfs is not there to ask.
        sysfsPath(device, "", path, sizeof path);
        return stat(path, &info) == 0 || stat("/sys/dev/block", &info) == 0 ? No : Unknown;
    }
    if (stat(name, &info) == 0) {
        backing = identityOf(info);
        return Yes;
    }
    return askLoopDevice(device, backing) ? Yes : Unknown;
}

// The next entry of the folder besides . and ..; null at the end, with broken set where the
// listing ended in an error instead.
dirent* nextEntry(DIR* folder, bool& broken)
{
    for (;;) {
        errno = 0;
        dirent* entry = readdir(folder);
        if (!entry) {
            broken = errno != 0;
            return nullptr;
        }
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            return entry;
    }
}

// True when the folder holds anything besides . and .., or cannot be read.
bool holdsEntries(const char* path)
{
    DIR* folder = opendir(path);
    if (!folder)
        return errno != ENOENT;
    bool broken = false;
    bool any = nextEntry(folder, broken) != nullptr;
    closedir(folder);
    return any || broken;
}

// A mount source as /proc/self/mountinfo writes it, its blanks and the like as \ooo.
void unescape(char* text)
{
    char* to = text;
    for (const char* from = text; *from; ++to) {
        if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' &&
            from[2] <= '7' && from[3] >= '0' && from[3] <= '7') {
            *to = char((from[1] - '0') << 6 | (from[2] - '0') << 3 | (from[3] - '0'));
            from += 4;
        } else {
            *to = *from++;
        }
    }
    *to = '\0';
}

// One line of mountinfo: its file system is on the device when its device number is that one,
// or, for a file system that shows a number of its own (btrfs), when its source is the device.
bool mountsDevice(char* line, dev_t device)
{
    unsigned major = 0, minor = 0;
    if (sscanf(line, "%*s %*s %u:%u", &major, &minor) != 2)
        return true;
    if (makedev(major, minor) == device)
        return true;
    char* fields = strstr(line, " - ");
    char* source = fields ? strchr(fields + 3, ' ') : nullptr;
    if (major != 0 || !source || source[1] != '/')
        return false;
    ++source;
    source[strcspn(source, " \n")] = '\0';
    unescape(source);
    struct stat info;
    return stat(source, &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == device;
}

// Whether a file system of this mount namespace is mounted from the device.
bool mounted(dev_t device)
{
    FILE* mounts = fopen("/proc/self/mountinfo", "re");
    if (!mounts)
        return true;
    char line[8192];
    bool found = false;
    while (!found && fgets(line, sizeof line, mounts))
        found = strchr(line, '\n') == nullptr || mountsDevice(line, device);
    if (ferror(mounts))
        found = true;
    fclose(mounts);
    return found;
}

// Whether the device itself is mounted or held by another device (device mapper, RAID).
bool mountedOrHeld(dev_t device)
{
    char holders[128];
    sysfsPath(device, "/holders", holders, sizeof holders);
    return mounted(device) || holdsEntries(holders);
}

// An exclusive claim fails while another holds one: a mount in any namespace, a program that
// opened the device with O_EXCL. A device this user may not open cannot be asked. Another
// program asking the same (or the kernel, while it sets up a device) holds a claim for a moment
// only, so a busy device is asked once more before it counts as claimed.
bool claimedByAnother(dev_t device)
{
    char node[300];
    if (!deviceNode(device, node, sizeof node))
        return true;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < ClaimTries; ++tries) {
        if (tries > 0)
            usleep(ClaimPause);
        fd = open(node, O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno != EBUSY)
            return true;
    }
    if (fd < 0)
        return true;
    close(fd);
    return false;
}

// The extent of a block device within the medium below it: a partition's within its disk, a
// loop device's within the file or device it serves.
struct Part {
    MediumIdentity below;
    uint64_t offset;
    uint64_t length;
    dev_t loop;  // the device, when it is a loop device; 0 for a partition
};

// A decimal number in a sysfs attribute, as a partition's start or a loop device's offset.
bool readNumber(dev_t device, const char* file, uint64_t& number)
{
    char path[96], text[64], rest;
    unsigned long long value = 0;
    sysfsPath(device, file, path, sizeof path);
    if (!readText(path, text, sizeof text) || sscanf(text, "%llu%c", &value, &rest) != 1)
        return false;
    number = value;
    return true;
}

bool readSectors(dev_t device, const char* file, uint64_t& bytes)
{
    uint64_t sectors = 0;
    if (!readNumber(device, file, sectors) || sectors > UINT64_MAX / 512)
        return false;
    bytes = sectors * 512;
    return true;
}

// A partition lies within its disk, the device whose sysfs folder holds its own.
Answer partitionPart(dev_t device, Part& part)
{
    char path[96];
    dev_t disk;
    sysfsPath(device, "/../dev", path, sizeof path);
    if (!readSectors(device, "/start", part.offset) || !readDeviceNumber(path, disk))
        return Unknown;
    part.below = MediumIdentity{S_IFBLK, disk, 0};
    part.loop = 0;
    return Yes;
}

// Which medium below the block device holds its bytes, and where. No for a whole device of its
// own: a disk, an unbound loop device, a device sysfs does not know.
Answer partOf(dev_t device, Part& part)
{
    char path[96];
    struct stat info;
    sysfsPath(device, "", path, sizeof path);
    if (stat(path, &info) != 0)
        return errno == ENOENT && stat("/sys/dev/block", &info) == 0 ? No : Unknown;
    if (!readSectors(device, "/size", part.length))
        return Unknown;
    sysfsPath(device, "/partition", path, sizeof path);
    if (stat(path, &info) == 0)
        return partitionPart(device, part);
    if (errno != ENOENT)
        return Unknown;
    Answer loop = loopBacking(device, part.below);
    if (loop != Yes)
        return loop;
    part.loop = device;
    return readNumber(device, "/loop/offset", part.offset) ? Yes : Unknown;
}

// The extent, a range within a block device, moved to the medium below that device.
void moveBelow(MediumExtent& extent, const Part& part)
{
    uint64_t room = extent.offset < part.length ? part.length - extent.offset : 0;
    if (extent.length > room)
        extent.length = room;
    bool beyond = part.offset > UINT64_MAX - extent.offset;
    extent.offset = beyond ? UINT64_MAX : part.offset + extent.offset;
    extent.base = part.below;
    extent.loop = part.loop;
}

bool extentOf(const MediumIdentity& medium, MediumExtent& extent)
{
    extent = MediumExtent{medium, 0, UINT64_MAX, 0};
    for (int depth = 0; depth <= MaxStack; ++depth) {
        Part part{};
        Answer below = S_ISBLK(extent.base.type) ? partOf(extent.base.device, part) : No;
        if (below != Yes)
            return below == No;
        moveBelow(extent, part);
    }
    return false;
}

uint64_t endOf(const MediumExtent& extent)
{
    return extent.length > UINT64_MAX - extent.offset ? UINT64_MAX : extent.offset + extent.length;
}

bool overlap(const MediumExtent& a, const MediumExtent& b)
{
    return a.base.type == b.base.type && a.base.device == b.base.device &&
           a.base.inode == b.base.inode && a.offset < endOf(b) && b.offset < endOf(a);
}

// The disk a partition lies on; a whole device is its own.
bool diskOf(dev_t device, dev_t& disk)
{
    Part part{};
    Answer below = partOf(device, part);
    disk = below == Yes && part.loop == 0 ? part.below.device : device;
    return below != Unknown;
}

// Whether this process's own exclusive claim already answers for the device: the kernel claims
// no partition while another holds its disk, nor a disk while another holds one of its
// partitions, and so refuses this process's claim in their place too.
bool claimAnswersFor(dev_t device, dev_t own)
{
    dev_t ownDisk, disk;
    return own != 0 && diskOf(own, ownDisk) && diskOf(device, disk) &&
           (ownDisk == device || disk == own);
}

// Whether the block device of that sysfs name is gone since the listing was read, as the
// partitions of a loop device go with it: it holds no bytes any more.
bool vanished(const char* name)
{
    char path[300];
    struct stat info;
    snprintf(path, sizeof path, "/sys/class/block/%s", name);
    return stat(path, &info) != 0 && errno == ENOENT;
}

// Whether the block device of that sysfs name holds some of the extent's bytes (or may: its own
// extent cannot be told) and is in use.
bool holdsBytesInUse(const char* name, const MediumExtent& extent, dev_t own)
{
    char path[300];
    dev_t device;
    snprintf(path, sizeof path, "/sys/class/block/%s/dev", name);
    if (!readDeviceNumber(path, device))
        return !vanished(name);
    MediumExtent other;
    bool known = extentOf(MediumIdentity{S_IFBLK, device, 0}, other);
    if (device == own || (known && !overlap(extent, other)) || (!known && vanished(name)))
        return false;
    return mountedOrHeld(device) || (!claimAnswersFor(device, own) && claimedByAnother(device));
}

// Whether any block device that holds some of the extent's bytes is in use.
bool bytesInUse(const MediumExtent& extent, dev_t own)
{
    DIR* devices = opendir("/sys/class/block");
    if (!devices)
        return true;
    bool inUse = false, broken = false;
    for (dirent* entry; !inUse && (entry = nextEntry(devices, broken));)
        inUse = holdsBytesInUse(entry->d_name, extent, own);
    closedir(devices);
    return inUse || broken;
}

// The file a loop device serves, opened by the name sysfs gives and checked to be that file.
int openServedFile(const MediumExtent& extent)
{
    char path[96], name[PathSize + 2];
    sysfsPath(extent.loop, "/loop/backing_file", path, sizeof path);
    if (!readText(path, name, sizeof name))
        return -1;
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
                    info.st_dev != extent.base.device || info.st_ino != extent.base.inode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether another open file description holds a lock on some of the extent's bytes of a file.
// Asked through fd where the medium is that file itself, since the lock fd holds is no other
// run's; else through the name the loop device that serves the file gives.
bool lockedByAnother(const MediumExtent& extent, int fd)
{
    if (!S_ISREG(extent.base.type))
        return false;
    int file = extent.loop == 0 ? fd : openServedFile(extent);
    if (file < 0)
        return true;
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = off_t(extent.offset);
    probe.l_len = endOf(extent) > uint64_t(INT64_MAX) ? 0 : off_t(extent.length);
    bool locked = extent.offset > uint64_t(INT64_MAX) || fcntl(file, F_OFD_GETLK, &probe) != 0 ||
                  probe.l_type != F_UNLCK;
    if (file != fd)
        close(file);
    return locked;
}

// False when a partition or loop device on the way cannot be told.
bool mediumExtent(const struct stat& info, MediumExtent& extent)
{
    return extentOf(identityOf(info), extent);
}

} // namespace

bool sameMedium(const struct stat& a, const struct stat& b)
{
    MediumExtent first, second;
    return !mediumExtent(a, first) || !mediumExtent(b, second) || overlap(first, second);
}

bool mediumInUse(int fd, dev_t ownDevice)
{
    struct stat info;
    MediumExtent extent;
    return fstat(fd, &info) != 0 || !mediumExtent(info, extent) ||
           lockedByAnother(extent, fd) || bytesInUse(extent, ownDevice);
}
