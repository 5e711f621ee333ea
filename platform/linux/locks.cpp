// The locks a run holds on the files it reads and writes, open file description locks, and the
// probe of another run's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "locks.h"
#include "sysfs.h"

static bool lockWhole(int fd, short type)
{
    struct flock whole{};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

bool lockForWriting(int fd)
{
    return lockWhole(fd, F_WRLCK);
}

void lockForReading(int fd)
{
    lockWhole(fd, F_RDLCK);
}

void unlockFile(int fd)
{
    lockWhole(fd, F_UNLCK);
}

// The file a loop device serves, opened by the name sysfs gives and checked to be the file
// the device itself names: a name that leads elsewhere now (a folder mounted over, a deleted
// file's mark) reaches no file.
static int openServedFile(const MediumExtent& extent)
{
    char path[96], name[4096];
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
    probe.l_len = extent.length > uint64_t(INT64_MAX) - extent.offset ? 0 : off_t(extent.length);
    bool locked = extent.offset > uint64_t(INT64_MAX) || fcntl(file, F_OFD_GETLK, &probe) != 0 ||
                  probe.l_type != F_UNLCK;
    if (file != fd)
        close(file);
    return locked;
}
