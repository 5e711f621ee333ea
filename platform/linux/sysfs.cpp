// What the kernel tells of block devices and mounts: sysfs attributes read in one piece, the
// device nodes, and the lists of /proc, which come in pieces.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "sysfs.h"

// sysfs hands over an attribute whole at the first read, so one read is enough: one that
// fills the room may have left some out.
bool readText(const char* path, char* text, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got;
    do
        got = read(fd, text, size - 1);
    while (got < 0 && errno == EINTR);
    // errno is kept before close() can change it. A read that succeeded but filled the room is
    // reported as EOVERFLOW: with 64 bytes of room, 62 is the longest text accepted.
    int error = got < 0 ? errno : EOVERFLOW;
    close(fd);
    if (got < 0 || size_t(got) == size - 1) {
        errno = error;
        return false;
    }
    size_t length = size_t(got);
    if (length > 0 && text[length - 1] == '\n')
        --length;
    text[length] = '\0';
    return true;
}

// Reads on until read() returns 0, since one read may bring only a part of the list; a read
// interrupted by a signal is repeated.
bool readList(const char* path, char* text, size_t room)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t length = 0;
    ssize_t got;
    do {
        got = read(fd, text + length, room - 1 - length);
        if (got > 0)
            length += size_t(got);
    } while ((got > 0 && length < room - 1) || (got < 0 && errno == EINTR));
    close(fd);
    text[length] = '\0';
    // Only a read of 0 bytes proves the end. A list that fills all room - 1 bytes stops the loop
    // with got above 0 and is refused, even if nothing followed.
    return got == 0;
}

void sysfsPath(dev_t device, const char* file, char* path, size_t size)
{
    snprintf(path, size, "/sys/dev/block/%u:%u%s", major(device), minor(device), file);
}

bool readDeviceNumber(const char* path, dev_t& device)
{
    char text[64];
    unsigned majorNumber = 0, minorNumber = 0;
    char rest;
    // The %c catches anything after the numbers: "8:1" converts two fields, "8:1x" three, and is
    // refused. This relies on readText having cut the line end.
    if (!readText(path, text, sizeof text) ||
        sscanf(text, "%u:%u%c", &majorNumber, &minorNumber, &rest) != 2)
        return false;
    device = makedev(majorNumber, minorNumber);
    return true;
}

static bool readDecimal(const char* path, uint64_t& number)
{
    char text[64], rest;
    unsigned long long value = 0;
    if (!readText(path, text, sizeof text) || sscanf(text, "%llu%c", &value, &rest) != 1)
        return false;
    number = value;
    return true;
}

bool readNumber(dev_t device, const char* file, uint64_t& number)
{
    char path[96];
    sysfsPath(device, file, path, sizeof path);
    return readDecimal(path, number);
}

bool readSectors(dev_t device, const char* file, uint64_t& bytes)
{
    uint64_t sectors = 0;
    // Checked before multiplying, as the product would wrap round; 2048 sectors give 1048576
    // bytes.
    if (!readNumber(device, file, sectors) || sectors > UINT64_MAX / 512)
        return false;
    bytes = sectors * 512;
    return true;
}

bool readDeviceEvents(uint64_t& count)
{
    return readDecimal("/sys/kernel/uevent_seqnum", count);
}

static bool isNodeOf(const char* node, dev_t device)
{
    struct stat info;
    // st_rdev is the device the node stands for; st_dev would be that of the file system holding
    // the node.
    return stat(node, &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == device;
}

// A sysfs name stands for a node in a folder with '!' for its '/' (cciss!c0d0).
static bool nodeByName(const char* name, char* node, size_t size)
{
    if (snprintf(node, size, "/dev/%s", name) >= int(size))
        return false;
    for (char* c = node; *c; ++c)
        if (*c == '!')
            *c = '/';
    return true;
}

// Tries the given name first, then the uevent's; either path must pass isNodeOf. On false, node
// may hold a path that was rejected.
bool deviceNode(dev_t device, const char* name, char* node, size_t size)
{
    if (name && nodeByName(name, node, size) && isNodeOf(node, device))
        return true;
    char path[96], event[4096];
    sysfsPath(device, "/uevent", path, sizeof path);
    if (!readText(path, event, sizeof event))
        return false;
    const char* devName = strstr(event, "DEVNAME=");
    // The key must start a line, so a longer key that ends in DEVNAME= is not taken for it.
    if (!devName || (devName != event && devName[-1] != '\n'))
        return false;
    devName += 8;
    int length = int(strcspn(devName, "\n"));
    // "DEVNAME=sda1" gives length 4 and /dev/sda1; a path cut short by the room is refused.
    return snprintf(node, size, "/dev/%.*s", length, devName) < int(size) && isNodeOf(node, device);
}
