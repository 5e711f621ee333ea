// Where a medium's bytes lie, asked of sysfs and of the loop devices themselves: each
// partition's place on its disk, each loop device's file or device and offset.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "extent.h"
#include "mounts.h"
#include "paths.h"
#include "sysfs.h"

namespace {

// Deeper stacks of partitions and loop devices than this are not followed: where their bytes
// lie is not told, and counts as everywhere.
constexpr int MaxStack = 8;

enum Answer { No, Yes, Unknown };

// The extent of a block device within the medium below it: a partition's within its disk, a
// loop device's within the file or device it serves.
struct Part {
    MediumIdentity below;
    uint64_t offset;
    uint64_t length;
    dev_t loop;  // the device, when it is a loop device; 0 for a partition
};

// A partition lies within its disk, the device whose sysfs folder holds its own.
Answer partitionPart(dev_t device, Part& part)
{
    char path[96];
    dev_t disk;
    sysfsPath(device, "/../dev", path, sizeof path);
    if (!readSectors(device, "/size", part.length) || !readSectors(device, "/start", part.offset) ||
        !readDeviceNumber(path, disk))
        return Unknown;
    part.below = MediumIdentity{S_IFBLK, disk, 0};
    part.loop = 0;
    return Yes;
}

// A device number as the loop driver gives it (the kernel's 32-bit encoding).
dev_t decodeDevice(uint64_t number)
{
    return makedev(unsigned((number & 0xfff00) >> 8),
                   unsigned((number & 0xff) | ((number >> 12) & 0xfff00)));
}

// What a loop device serves, asked of the device itself (LOOP_GET_STATUS64): the block device
// lo_rdevice numbers, else the file of lo_device and lo_inode, from lo_offset for the device's
// size. No for an unbound one. Opening it needs the right to; where that is missing, unasked.
Answer loopPart(dev_t device, const char* name, Part& part, bool& unasked)
{
    char node[300];
    int fd = deviceNode(device, name, node, sizeof node)
                 ? open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                 : -1;
    if (fd < 0) {
        unasked = true;
        return Unknown;
    }
    loop_info64 loop{};
    bool bound = ioctl(fd, LOOP_GET_STATUS64, &loop) == 0;
    int error = errno;
    bool sized = bound && ioctl(fd, BLKGETSIZE64, &part.length) == 0;
    close(fd);
    if (!bound)
        return error == ENXIO ? No : Unknown;
    if (!sized)
        return Unknown;
    part.below = loop.lo_rdevice != 0
                     ? MediumIdentity{S_IFBLK, decodeDevice(loop.lo_rdevice), 0}
                     : MediumIdentity{S_IFREG, decodeDevice(loop.lo_device), ino_t(loop.lo_inode)};
    part.offset = loop.lo_offset;
    part.loop = device;
    return Yes;
}

// Which medium below the block device holds its bytes, and where. No for a whole device of its
// own: a disk, an unbound loop device, a device sysfs does not know.
Answer partOf(dev_t device, const char* name, Part& part, bool& unasked)
{
    char path[96];
    struct stat info;
    sysfsPath(device, "/partition", path, sizeof path);
    if (stat(path, &info) == 0)
        return partitionPart(device, part);
    if (errno != ENOENT)
        return Unknown;
    if (major(device) == LOOP_MAJOR)
        return loopPart(device, name, part, unasked);
    sysfsPath(device, "", path, sizeof path);
    if (stat(path, &info) == 0)
        return No;
    return errno == ENOENT && stat("/sys/dev/block", &info) == 0 ? No : Unknown;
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

uint64_t endOf(const MediumExtent& extent)
{
    return extent.length > UINT64_MAX - extent.offset ? UINT64_MAX : extent.offset + extent.length;
}

// The path within its file system of a path under the mount: the mount's own folder of it
// (a bind mount's), then the rest.
bool pathWithin(const MountEntry& mount, const char* path, char* within, size_t size)
{
    const char* rest = path + (strcmp(mount.point, "/") == 0 ? 0 : strlen(mount.point));
    const char* root = strcmp(mount.root, "/") == 0 ? "" : mount.root;
    return snprintf(within, size, "%s%s", root, *rest || *root ? rest : "/") < int(size);
}

const char DeletedMark[] = " (deleted)";

// Takes the kernel's mark of a deleted file off the name; true where it was there.
bool cutDeletedMark(char* name)
{
    size_t length = strlen(name), mark = sizeof DeletedMark - 1;
    if (length < mark || strcmp(name + length - mark, DeletedMark) != 0)
        return false;
    name[length - mark] = '\0';
    return true;
}

// The open file's own mount, and its path within that file system, from the kernel's name of
// it (/proc/self/fd/N); none where that name is gone since it was opened.
const MountEntry* placeOf(int fd, char* within, size_t size)
{
    struct statx mountOf;
    char link[32], name[PathSize];
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &mountOf) != 0 ||
        !(mountOf.stx_mask & STATX_MNT_ID))
        return nullptr;
    const MountEntry* mount = mountById(unsigned(mountOf.stx_mnt_id));
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, name, sizeof name - 1);
    if (!mount || length <= 0 || size_t(length) >= sizeof name - 1)
        return nullptr;
    name[length] = '\0';
    if (name[0] != '/' || cutDeletedMark(name) || !onTheWay(mount->point, name) ||
        !pathWithin(*mount, name, within, size))
        return nullptr;
    return mount;
}

} // namespace

MediumIdentity identityOf(const struct stat& info)
{
    mode_t type = info.st_mode & S_IFMT;
    if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode))
        return MediumIdentity{type, info.st_rdev, 0};
    return MediumIdentity{type, info.st_dev, info.st_ino};
}

bool extentOf(const MediumIdentity& medium, MediumExtent& extent, dev_t& unasked,
              const char* name)
{
    extent = MediumExtent{medium, 0, UINT64_MAX, 0};
    unasked = 0;
    for (int depth = 0; depth <= MaxStack; ++depth, name = nullptr) {
        Part part{};
        bool notAsked = false;
        Answer below = S_ISBLK(extent.base.type)
                           ? partOf(extent.base.device, name, part, notAsked)
                           : No;
        if (below != Yes) {
            unasked = notAsked ? extent.base.device : 0;
            return below == No;
        }
        moveBelow(extent, part);
    }
    return false;
}

bool overlap(const MediumExtent& a, const MediumExtent& b)
{
    return a.base.type == b.base.type && a.base.device == b.base.device &&
           a.base.inode == b.base.inode && a.offset < endOf(b) && b.offset < endOf(a);
}

bool sameMedium(const struct stat& a, const struct stat& b)
{
    MediumExtent first, second;
    dev_t unasked;
    return !extentOf(identityOf(a), first, unasked) || !extentOf(identityOf(b), second, unasked) ||
           overlap(first, second);
}

bool diskOf(dev_t device, dev_t& disk)
{
    Part part{};
    bool unasked = false;
    Answer below = partOf(device, nullptr, part, unasked);
    disk = below == Yes && part.loop == 0 ? part.below.device : device;
    return below != Unknown;
}

// The file a loop device serves lies on one of the mounts on the way of its name. A file of one
// link has one place in its file system, so a name that leads through such a mount to another
// place names another file; a deleted name, or a file of several links, tells nothing.
bool loopMayServe(dev_t loop, int fd, const struct stat& file)
{
    char path[96], served[4096], own[PathSize], through[PathSize];
    sysfsPath(loop, "/loop/backing_file", path, sizeof path);
    if (!readText(path, served, sizeof served))
        return errno != ENOENT;
    bool deleted = cutDeletedMark(served);
    const MountEntry* ownMount = placeOf(fd, own, sizeof own);
    if (!ownMount || served[0] != '/')
        return true;
    for (unsigned i = 0; i < mountCount(); ++i) {
        const MountEntry& mount = mountAt(i);
        if (mount.device != ownMount->device || !onTheWay(mount.point, served))
            continue;
        if (deleted || file.st_nlink != 1 || !pathWithin(mount, served, through, sizeof through) ||
            strcmp(through, own) == 0)
            return true;
    }
    return false;
}

bool fileSystemDevice(int fd, dev_t& device)
{
    struct stat info;
    struct statx mountOf;
    char path[96];
    if (fstat(fd, &info) != 0)
        return false;
    sysfsPath(info.st_dev, "", path, sizeof path);
    struct stat folder;
    if (major(info.st_dev) != 0 && stat(path, &folder) == 0) {
        device = info.st_dev;
        return true;
    }
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &mountOf) != 0 ||
        !(mountOf.stx_mask & STATX_MNT_ID))
        return false;
    for (unsigned i = 0; i < mountCount(); ++i)
        if (mountAt(i).id == mountOf.stx_mnt_id && (device = sourceDevice(i)) != 0)
            return true;
    return false;
}
