// The image file on Linux: POSIX descriptors, checked before anything in them is changed.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drives.h"
#include "files.h"
#include "write_signals.h"
#include "track_address.h"

namespace {

// Room for any name the command line can give, and more.
constexpr size_t PathSize = 4096;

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
// could not be read to its end.
bool findIgnoringCase(char* path, char* component, size_t length)
{
    char first = *component;
    *component = '\0';
    DIR* folder = opendir(component == path ? "." : path);
    *component = first;
    // A folder that cannot be listed (missing, or not readable) holds nothing to find.
    if (!folder)
        return true;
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
// ambiguous (false). A component that matches nothing keeps its upper-case spelling, so a new
// file is created in upper case. Matching names are as long as the component, so the path
// found is as long as the name.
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
    char path[PathSize];
    if (!findName(name, path, sizeof path) || !failWritesInsteadOf(SIGXFSZ))
        return -1;
    int image = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat info;
    if (image < 0 || !usableImage(image, drive, info) || !blockingAgain(image) ||
        (S_ISFIFO(info.st_mode) && !failWritesInsteadOf(SIGPIPE)) ||
        (S_ISREG(info.st_mode) && info.st_size != 0 && ftruncate(image, 0) != 0))
        return refuse(image);
    return image;
}

int openImageFile(const char* name, uint16_t drive)
{
    char path[PathSize];
    if (!findName(name, path, sizeof path))
        return -1;
    int image = open(path, O_RDONLY | O_CLOEXEC);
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

// The file was emptied when it was created, so it holds nothing but what was written.
void cutImageFile(int)
{
}
