// Whether a medium's bytes are live elsewhere, asked of sysfs and /proc so that every user can:
// the holders and mounts of each block device over them, and exclusive claims where the device
// can be opened; and the locks of other runs (locks.h). What cannot be asked counts as in use.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "extent.h"
#include "in_use.h"
#include "locks.h"
#include "mounts.h"
#include "paths.h"
#include "sysfs.h"

namespace {

// How often a busy device is asked for its claim, and how long apart (microseconds).
constexpr int ClaimTries = 3;
constexpr useconds_t ClaimPause = 5000;

// Loop devices this user may not open, set aside until every other device has been seen; more
// than this many are not told apart, and count as in use.
constexpr int MaxUnasked = 256;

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

// Whether the device itself is mounted or held by another device (device mapper, RAID).
bool mountedOrHeld(dev_t device)
{
    char holders[128];
    sysfsPath(device, "/holders", holders, sizeof holders);
    return mountedFrom(device) || holdsEntries(holders);
}

// An exclusive claim fails while another holds one: a mount in any namespace, a program that
// opened the device with O_EXCL. A device this user may not open cannot be asked. Another
// program asking the same (or the kernel, while it sets up a device) holds a claim for a moment
// only, so a busy device is asked once more before it counts as claimed.
bool claimedByAnother(dev_t device, const char* name)
{
    char node[300];
    if (!deviceNode(device, name, node, sizeof node))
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

// What the medium checked is, for the block devices over it.
struct Checked {
    MediumExtent extent;
    dev_t own;
    int fd;
    struct stat info;
    bool anyOver;               // some block device's bytes are known to lie in it
    bool someOver;              // some block device lies over it, or may: its extent is not known
    dev_t unasked[MaxUnasked];  // loop devices that cannot be asked what they serve
    int unaskedCount;
};

// A loop device that cannot be asked, kept once however many partitions of it are listed;
// false where there is no more room.
bool setAside(Checked& checked, dev_t loop)
{
    for (int i = 0; i < checked.unaskedCount; ++i)
        if (checked.unasked[i] == loop)
            return true;
    if (checked.unaskedCount == MaxUnasked)
        return false;
    checked.unasked[checked.unaskedCount++] = loop;
    return true;
}

// Whether the block device holds some of the medium's bytes (or may: its own extent cannot be
// told) and is in use. A loop device this user may not ask is set aside.
bool holdsBytesInUse(dev_t device, const char* name, Checked& checked)
{
    if (device == checked.own)
        return false;
    MediumExtent other;
    dev_t unasked;
    bool known = extentOf(MediumIdentity{S_IFBLK, device, 0}, other, unasked, name);
    if (known && !overlap(checked.extent, other))
        return false;
    if (!known && unasked != 0)
        return !setAside(checked, unasked);
    if (!known && vanished(name))
        return false;
    checked.anyOver = checked.anyOver || known;
    checked.someOver = true;
    return mountedOrHeld(device) ||
           (!claimAnswersFor(device, checked.own) && claimedByAnother(device, name));
}

// A loop device that cannot be asked might serve the medium through another device over it,
// or, where the medium is a file checked by itself, by serving that very file.
bool unaskedMayServe(const Checked& checked)
{
    bool ownFile = S_ISREG(checked.extent.base.type) && checked.extent.loop == 0;
    for (int i = 0; i < checked.unaskedCount; ++i)
        if (checked.anyOver || !ownFile ||
            loopMayServe(checked.unasked[i], checked.fd, checked.info))
            return true;
    return false;
}

// Room for the list of block devices: some 20,000 of them. More cannot be told.
constexpr size_t ListRoom = 1 << 20;
char deviceList[ListRoom];

// Whether any block device that holds some of the medium's bytes is in use. /proc/partitions
// gives a heading, then "major minor blocks name" for every block device of some size: one of
// none holds no bytes (an unbound loop device, an empty drive), and is not listed, so a machine
// of many unbound loop devices costs nothing for them.
bool bytesInUse(Checked& checked)
{
    if (!readList("/proc/partitions", deviceList, ListRoom))
        return true;
    char* line = strchr(deviceList, '\n');
    if (!line)
        return true;
    while (*++line) {
        char* end = strchr(line, '\n');
        if (!end)
            return true;
        *end = '\0';
        unsigned majorNumber, minorNumber;
        char name[256];
        int fields = sscanf(line, "%u %u %*u %255s", &majorNumber, &minorNumber, name);
        if (fields == 3 && holdsBytesInUse(makedev(majorNumber, minorNumber), name, checked))
            return true;
        if (fields != 3 && *line != '\0')
            return true;
        line = end;
    }
    return unaskedMayServe(checked);
}

// The medium open as fd, with or without the locks of other runs.
bool checkMedium(int fd, dev_t ownDevice, bool withLocks, bool* someOver)
{
    static Checked checked;
    checked.own = ownDevice;
    checked.fd = fd;
    checked.anyOver = false;
    checked.someOver = false;
    checked.unaskedCount = 0;
    dev_t unasked;
    beginMountCheck();
    bool inUse = fstat(fd, &checked.info) != 0 ||
                 !extentOf(identityOf(checked.info), checked.extent, unasked) ||
                 (withLocks && lockedByAnother(checked.extent, fd)) || bytesInUse(checked);
    if (someOver)
        *someOver = checked.someOver;
    return inUse;
}

} // namespace

bool mediumInUse(int fd, dev_t ownDevice, bool* someOver)
{
    return checkMedium(fd, ownDevice, true, someOver);
}

bool devicesInUse(int fd, dev_t ownDevice, bool* someOver)
{
    return checkMedium(fd, ownDevice, false, someOver);
}
