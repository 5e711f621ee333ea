// The image file on Linux: POSIX descriptors, checked before anything in them is changed.
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drives.h"
#include "files.h"
#include "in_use.h"
#include "locks.h"
#include "paths.h"
#include "write_signals.h"
#include "track_address.h"
#include "watch.h"

namespace {

// The image being written, where it is a file or a block device: a FIFO or a character device
// keeps nothing that could be mounted.
Watch imageWatch{-1, 0, 0, false, false, false, 0, false};

bool upperCasedEquals(const char* entry, const char* component, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        char c = entry[i] >= 'a' && entry[i] <= 'z' ? char(entry[i] - 32) : entry[i];
        if (c != component[i])
            return false;
    }
    return entry[length] == '\0';
}

// The one entry of the folder that path names up to component whose upper-cased name is the
// component, copied over it. False when several are and the name is ambiguous, or the folder
// cannot be read to its end: a folder that cannot be listed (mode 0333) may hide an entry of
// another spelling, which a new file would be created beside.
bool findIgnoringCase(char* path, char* component, size_t length)
{
    char first = *component;
    *component = '\0';
    DIR* folder = opendir(component == path ? "." : path);
    *component = first;
    if (!folder)
        return false;
    char found[256];
    int matches = 0;
    errno = 0;
    while (dirent* entry = readdir(folder)) {
        if (length < sizeof found && upperCasedEquals(entry->d_name, component, length) &&
            ++matches == 1)
            memcpy(found, entry->d_name, length);
    }
    bool complete = errno == 0;
    closedir(folder);
    if (!complete || matches > 1)
        return false;
    if (matches == 1)
        memcpy(component, found, length);
    return true;
}

// DOS ignores the case of letters in names, so the upper-cased name finds any spelling on the
// disk. Each component of the path is taken as spelt when that exists, else as the one entry of
// its folder that upper-cases to it; with several such entries and none exact the name is
// ambiguous (false), as it is where the folder cannot be listed. A component that matches
// nothing keeps its upper-case spelling, so a new file is created in upper case. Matching names
// are as long as the component, so the path found is as long as the name.
bool findName(const char* name, char* path, size_t pathSize)
{
    size_t length = strlen(name);
    if (length >= pathSize)
        return false;
    memcpy(path, name, length + 1);
    for (char* component = path;; ++component) {
        char* end = strchr(component, '/');
        if (!end)
            end = component + strlen(component);
        char separator = *end;
        *end = '\0';
        struct stat info;
        bool spelt = end == component || lstat(path, &info) == 0 || errno != ENOENT;
        *end = separator;
        if (!spelt && !findIgnoringCase(path, component, size_t(end - component)))
            return false;
        if (separator == '\0')
            return true;
        component = end;
    }
}

// The program's own messages go to standard output: written into, that file would hold them
// among its records; read, they would be written onto the drive. A character device keeps
// nothing of them.
bool isStandardOutput(const struct stat& info)
{
    struct stat output;
    return !S_ISCHR(info.st_mode) && fstat(STDOUT_FILENO, &output) == 0 &&
           output.st_dev == info.st_dev && output.st_ino == info.st_ino;
}

// Standard output on the drive's own medium (its file, or a device over its bytes) would put the
// program's messages among its tracks, at whatever offset the shell left. A terminal or a pipe
// keeps nothing of them.
bool outputOnDrive(uint16_t drive)
{
    struct stat output;
    return fstat(STDOUT_FILENO, &output) == 0 &&
           (S_ISREG(output.st_mode) || S_ISBLK(output.st_mode)) &&
           isDriveMedium(drive, STDOUT_FILENO);
}

// A directory or socket is no image, and neither the drive's own medium nor the file standard
// output goes to may be its image; nor may any image be copied while standard output is the
// drive's medium.
bool usableImage(int image, uint16_t drive, const struct stat& info)
{
    bool kind = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode) ||
                S_ISFIFO(info.st_mode);
    return kind && !isStandardOutput(info) && !isDriveMedium(drive, image) &&
           !outputOnDrive(drive);
}

// The image's own exclusive claim, where it is a block device.
dev_t ownClaim(const struct stat& info)
{
    return S_ISBLK(info.st_mode) ? info.st_rdev : 0;
}

// Written into, the image must not hold data that is live elsewhere, as the file behind a
// mounted loop device does. A file this run made holds nothing yet, and nothing lies over it;
// a character device keeps nothing.
bool writableImage(int image, const struct stat& info, bool created, bool& someOver)
{
    someOver = false;
    if (created || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)))
        return true;
    return !mediumInUse(image, ownClaim(info), &someOver);
}

// A missing file is created, and `created` tells whether this run made it. An existing one is
// held first (paths.h) and opened through that hold once it is known: a block device is then
// claimed exclusively (O_EXCL), as a drive is for writing, and a file another user planted in a
// shared folder is not opened at all. The file is named in its folder, as the lookup of its
// path left it.
int openForImage(int folder, const char* name, bool& created)
{
    int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
    int image = openat(folder, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    created = image >= 0;
    if (image >= 0 || errno != EEXIST)
        return image;
    int held = holdEntry(folder, name, true);
    struct stat info;
    if (held < 0 || fstat(held, &info) != 0) {
        if (held >= 0)
            close(held);
        return -1;
    }
    return openHeld(held, S_ISBLK(info.st_mode) ? flags | O_EXCL : flags);
}

bool blockingAgain(int image)
{
    int flags = fcntl(image, F_GETFL);
    return flags != -1 && fcntl(image, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A refused image that this run created is removed again from its folder (-1: none open).
int refuse(int image, int folder, const char* created)
{
    if (created)
        unlinkat(folder, created, 0);
    if (image >= 0)
        close(image);
    if (folder >= 0)
        close(folder);
    return -1;
}

} // namespace

// Opened without truncation first, so the checks come before the old contents are gone, and
// locked before them, so that the run is refused while another reads or writes the file and no
// file is removed that another run holds. An empty file is not truncated: on ext4 that makes
// close() start writing back the whole new image. Write-only, so that the program is never a
// FIFO's reader itself and sees its reader leave; not waiting, so a FIFO that nobody reads is
// refused at once instead of waited on for ever.
int createImageFile(const char* name, uint16_t drive)
{
    char path[PathSize], fileName[NAME_MAX + 1];
    if (!findName(name, path, sizeof path) || !failWritesInsteadOf(SIGXFSZ))
        return -1;
    countDeviceEvents(imageWatch);
    int folder = openHoldingFolder(path, fileName, sizeof fileName);
    if (folder < 0 || fileSystemOnDrive(drive, folder))
        return refuse(-1, folder, nullptr);
    bool created = false;
    int image = openForImage(folder, fileName, created);
    struct stat info;
    if (image < 0 || fstat(image, &info) != 0 ||
        (S_ISREG(info.st_mode) && !lockForWriting(image)))
        return refuse(image, folder, nullptr);
    bool someOver = true;
    if (!usableImage(image, drive, info) || fileSystemOnDrive(drive, image) ||
        !writableImage(image, info, created, someOver) ||
        !blockingAgain(image) ||
        (S_ISFIFO(info.st_mode) && !failWritesInsteadOf(SIGPIPE)) ||
        (S_ISREG(info.st_mode) && info.st_size != 0 && ftruncate(image, 0) != 0))
        return refuse(image, folder, created ? fileName : nullptr);
    close(folder);
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
        startWatch(imageWatch, image, ownClaim(info), someOver);
    return image;
}

int openImageFile(const char* name, uint16_t drive)
{
    char path[PathSize];
    if (!findName(name, path, sizeof path))
        return -1;
    int image = openPath(path, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (image < 0 || fstat(image, &info) != 0 || !usableImage(image, drive, info))
        return refuse(image, -1, nullptr);
    if (S_ISREG(info.st_mode))
        lockForReading(image);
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

// An image found live elsewhere takes nothing more: not even a failed track's zeros may land in
// the file system mounted over it.
int32_t writeImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length)
{
    if (handle == imageWatch.fd && foundLive(imageWatch))
        return -1;
    ssize_t put;
    do
        put = write(handle, trackAddress(memory) + offset, length);
    while (put < 0 && errno == EINTR);
    return int32_t(put);
}

// An image written through the page cache is made sure to be on its medium before the run
// calls it done: a file system may report a lost write only then, or at close. A FIFO or a
// character device keeps nothing to settle.
bool closeImageFile(int handle)
{
    int flags = fcntl(handle, F_GETFL);
    struct stat info;
    bool settled = flags != -1 && fstat(handle, &info) == 0 &&
                   ((flags & O_ACCMODE) == O_RDONLY ||
                    !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) || fdatasync(handle) == 0);
    bool closed = close(handle) == 0;
    return settled && closed;
}

// The file was emptied when it was created, so it holds nothing but what was written.
void cutImageFile(int)
{
}
