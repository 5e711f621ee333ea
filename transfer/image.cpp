// The image file: created or opened for one transfer, moved one track record at a time.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drives.h"
#include "transfer.h"

// A directory or socket is no image, and the drive's own medium must never be its image.
static bool usableImage(int image, struct stat& info)
{
    if (fstat(image, &info) != 0)
        return false;
    bool kind = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode) ||
                S_ISFIFO(info.st_mode);
    return kind && !isDriveMedium(diskSpec.drive, image);
}

// Opened without truncation first, so the checks come before the old contents are gone. An empty
// file is not truncated: on ext4 that makes close() start writing back the whole new image.
int createImage(const char* imageName)
{
    int image = open(imageName, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct stat info;
    if (image < 0 || !usableImage(image, info) ||
        (S_ISREG(info.st_mode) && info.st_size != 0 && ftruncate(image, 0) != 0)) {
        printf("creat() failed\n");
        exit(1);
    }
    return image;
}

int openImage(const char* imageName)
{
    int image = open(imageName, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (image < 0 || !usableImage(image, info)) {
        printf("open() failed\n");
        exit(1);
    }
    return image;
}

bool writeTrackRecord(int image)
{
    size_t done = 0;
    while (done < trackBuffer.size) {
        ssize_t put = write(image, trackBuffer.data + done, trackBuffer.size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

ssize_t readTrackRecord(int image)
{
    size_t done = 0;
    while (done < trackBuffer.size) {
        ssize_t got = read(image, trackBuffer.data + done, trackBuffer.size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += size_t(got);
    }
    memset(trackBuffer.data + done, 0, trackBuffer.size - done);
    return ssize_t(done);
}
