// The locks a run holds on the files it reads and writes: open file description locks.
#include <fcntl.h>

#include "locks.h"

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
