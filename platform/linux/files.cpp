// The image file on Linux: POSIX descriptors, checked before anything in them is changed.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drives.h"
#include "files.h"
#include "size_limit.h"
#include "track_address.h"

namespace {

// A directory or socket is no image, and the drive's own medium must never be its image.
bool usableImage(int image, uint16_t drive, struct stat& info)
{
    if (fstat(image, &info) != 0)
        return false;
    bool kind = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode) ||
                S_ISFIFO(info.st_mode);
    return kind && !isDriveMedium(drive, image);
}

bool blockingAgain(int image)
{
    int flags = fcntl(image, F_GETFL);
    return flags != -1 && fcntl(image, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A FIFO whose reader has gone fails the write with EPIPE, reported like any failed write,
// instead of ending the program with SIGPIPE and losing its buffered output.
bool failWritesToVanishedReader()
{
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int refuse(int image)
{
    if (image >= 0)
        close(image);
    return -1;
}

} // namespace

// Opened without truncation first, so the checks come before the old contents are gone. An empty
// file is not truncated: on ext4 that makes close() start writing back the whole new image.
// Write-only, so that the program is never a FIFO's reader itself and sees its reader leave; not
// waiting, so a FIFO that nobody reads is refused at once instead of waited on for ever.
int createImageFile(const char* name, uint16_t drive)
{
    if (!failWritesPastSizeLimit())
        return -1;
    int image = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat info;
    if (image < 0 || !usableImage(image, drive, info) || !blockingAgain(image) ||
        (S_ISFIFO(info.st_mode) && !failWritesToVanishedReader()) ||
        (S_ISREG(info.st_mode) && info.st_size != 0 && ftruncate(image, 0) != 0))
        return refuse(image);
    return image;
}

int openImageFile(const char* name, uint16_t drive)
{
    int image = open(name, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (image < 0 || !usableImage(image, drive, info))
        return refuse(image);
    return image;
}

int32_t readImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length)
{
    ssize_t got;
    do
        got = read(handle, trackAddress(memory) + offset, length);
    while (got < 0 && errno == EINTR);
    return int32_t(got);
}

int32_t writeImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length)
{
    ssize_t put;
    do
        put = write(handle, trackAddress(memory) + offset, length);
    while (put < 0 && errno == EINTR);
    return int32_t(put);
}

bool closeImageFile(int handle)
{
    return close(handle) == 0;
}
