// Whether a medium's data is live elsewhere, asked of sysfs and /proc so that every user can:
// each loop device's file, the holders and mounts of a device, and exclusive claims where the
// device can be opened. What cannot be asked counts as in use.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "in_use.h"

namespace {

// Deeper stacks of loop devices than this are not followed but taken to be in use.
constexpr int MaxStack = 8;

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

bool isLoopDeviceName(const char* name)
{
    if (strncmp(name, "loop", 4) != 0 || name[4] == '\0')
        return false;
    for (const char* p = name + 4; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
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
    char path[96], name[4096 + 2];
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

// Whether an entry of a device's sysfs folder is a partition (a folder with a number) that is
// mounted or held by another device.
bool partitionInUse(const char* folder, const char* name)
{
    char path[400];
    struct stat info;
    dev_t part;
    snprintf(path, sizeof path, "%s/%s/partition", folder, name);
    if (stat(path, &info) != 0)
        return false;
    snprintf(path, sizeof path, "%s/%s/dev", folder, name);
    if (!readDeviceNumber(path, part) || mounted(part))
        return true;
    snprintf(path, sizeof path, "%s/%s/holders", folder, name);
    return holdsEntries(path);
}

// Whether the device or one of its partitions is mounted or held by another device (device
// mapper, RAID).
bool mountedOrHeld(dev_t device)
{
    char folder[96], holders[128];
    sysfsPath(device, "", folder, sizeof folder);
    snprintf(holders, sizeof holders, "%s/holders", folder);
    if (mounted(device) || holdsEntries(holders))
        return true;
    DIR* parts = opendir(folder);
    if (!parts)
        return true;
    bool inUse = false, broken = false;
    for (dirent* entry; !inUse && (entry = nextEntry(parts, broken));)
        inUse = partitionInUse(folder, entry->d_name);
    closedir(parts);
    return inUse || broken;
}

// An exclusive claim fails while another holds one: a mount in any namespace, a program that
// opened the device with O_EXCL. A device this user may not open cannot be asked.
bool claimedByAnother(dev_t device)
{
    char node[300];
    if (!deviceNode(device, node, sizeof node))
        return true;
    int fd = open(node, O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    close(fd);
    return false;
}

bool deviceInUse(dev_t device)
{
    return mountedOrHeld(device) || claimedByAnother(device);
}

bool servedByLoopInUse(const MediumIdentity& medium, dev_t own, int depth);

// Whether the loop device of that name serves the medium (or might: its file cannot be told)
// and is in use, or has one in use stacked on it.
bool loopServesInUse(const char* name, const MediumIdentity& medium, dev_t own, int depth)
{
    char path[300];
    dev_t loop;
    snprintf(path, sizeof path, "/sys/block/%s/dev", name);
    if (!readDeviceNumber(path, loop))
        return true;
    MediumIdentity backing{};
    Answer serves = loop == own ? No : loopBacking(loop, backing);
    if (serves == No || (serves == Yes && !sameMedium(backing, medium)))
        return false;
    return deviceInUse(loop) || servedByLoopInUse(MediumIdentity{S_IFBLK, loop, 0}, own, depth + 1);
}

// Whether a loop device over the medium, or one stacked on such a device, is in use.
bool servedByLoopInUse(const MediumIdentity& medium, dev_t own, int depth)
{
    DIR* devices = depth < MaxStack ? opendir("/sys/block") : nullptr;
    if (!devices)
        return true;
    bool inUse = false, broken = false;
    for (dirent* entry; !inUse && (entry = nextEntry(devices, broken));)
        inUse = isLoopDeviceName(entry->d_name) && loopServesInUse(entry->d_name, medium, own, depth);
    closedir(devices);
    return inUse || broken;
}

} // namespace

MediumIdentity identityOf(const struct stat& info)
{
    mode_t type = info.st_mode & S_IFMT;
    if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode))
        return MediumIdentity{type, info.st_rdev, 0};
    return MediumIdentity{type, info.st_dev, info.st_ino};
}

bool sameMedium(const MediumIdentity& a, const MediumIdentity& b)
{
    return a.type == b.type && a.device == b.device && a.inode == b.inode;
}

bool bottomMedium(const MediumIdentity& medium, MediumIdentity& bottom)
{
    bottom = medium;
    for (int depth = 0; depth <= MaxStack; ++depth) {
        MediumIdentity below{};
        Answer loop = S_ISBLK(bottom.type) ? loopBacking(bottom.device, below) : No;
        if (loop != Yes)
            return loop == No;
        bottom = below;
    }
    return false;
}

// Level by level down a stack of loop devices: each device on the way must be free, and so
// must every other loop device over a level.
bool mediumInUse(const MediumIdentity& medium, dev_t ownDevice)
{
    MediumIdentity level = medium;
    for (int depth = 0; depth <= MaxStack; ++depth) {
        bool device = S_ISBLK(level.type);
        if (!device && !S_ISREG(level.type))
            return false;
        if (device && level.device != ownDevice && deviceInUse(level.device))
            return true;
        MediumIdentity below{};
        Answer loop = device ? loopBacking(level.device, below) : No;
        if (loop == Unknown || ((!device || loop == Yes) && servedByLoopInUse(level, ownDevice, 0)))
            return true;
        if (loop == No)
            return false;
        level = below;
    }
    return true;
}

bool lockForWriting(int fd)
{
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}
