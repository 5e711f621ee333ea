// Paths on Linux: one component at a time from a folder's descriptor, each link checked first.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "paths.h"

namespace {

// As many links as the kernel follows in one lookup before it gives up with ELOOP.
constexpr int MaxLinks = 40;

// Whether the file may have been planted by another user in the folder: the folder is sticky
// and writable by those others (writers: S_IWOTH, S_IWGRP), and the file belongs neither to this
// user nor to the folder's owner.
bool plantedByAnother(int folder, const struct stat& file, mode_t writers)
{
    struct stat info;
    if (fstat(folder, &info) != 0)
        return true;
    bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & writers);
    return shared && file.st_uid != geteuid() && file.st_uid != info.st_uid;
}

// In a folder sticky and writable by all only a link of this user's own or of the folder's
// owner is followed.
bool mayFollow(int folder, const struct stat& link)
{
    return !plantedByAnother(folder, link, S_IWOTH);
}

// The kernel's rules for regular files and FIFOs count a folder that its group may write too.
bool mayWrite(int folder, const struct stat& file)
{
    return !(S_ISREG(file.st_mode) || S_ISFIFO(file.st_mode)) ||
           !plantedByAnother(folder, file, S_IWOTH | S_IWGRP);
}

int fail(int folder, int error)
{
    if (folder >= 0)
        close(folder);
    errno = error;
    return -1;
}

// The link's text takes the place of its name in what is left of the path; a folder is opened
// from which that is looked up, the root for an absolute link, else the link's own folder.
int followLink(int folder, const char* name, char* rest, const char* after)
{
    char text[PATH_MAX], joined[PATH_MAX];
    ssize_t length = readlinkat(folder, name, text, sizeof text);
    if (length <= 0 || size_t(length) >= sizeof text)
        return fail(folder, length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG);
    text[length] = '\0';
    if (size_t(snprintf(joined, sizeof joined, "%s%s", text, after)) >= sizeof joined)
        return fail(folder, ENAMETOOLONG);
    strcpy(rest, joined);
    if (text[0] != '/')
        return folder;
    close(folder);
    return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

// Each component is looked at without following it (AT_SYMLINK_NOFOLLOW) and entered with
// O_NOFOLLOW, so what is checked is what is used: a link that replaces a folder meanwhile fails
// the lookup. A link is read once and its text looked up in turn, under the same rule.
int openHoldingFolder(const char* path, char* name, size_t nameSize)
{
    char rest[PATH_MAX];
    if (*path == '\0' || strlen(path) >= sizeof rest)
        return fail(-1, *path == '\0' ? ENOENT : ENAMETOOLONG);
    strcpy(rest, path);
    int folder = open(*rest == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    while (folder >= 0) {
        const char* component = rest + strspn(rest, "/");
        size_t length = strcspn(component, "/");
        const char* after = component + length;
        // A name followed by a slash must be a folder, so it is entered as one.
        bool last = *after == '\0';
        if (length >= nameSize)
            return fail(folder, ENAMETOOLONG);
        // Nothing but slashes left: the folder itself.
        memcpy(name, length == 0 ? "." : component, length == 0 ? 2 : length);
        name[length == 0 ? 1 : length] = '\0';
        struct stat info;
        if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return last && errno == ENOENT ? folder : fail(folder, errno);
        if (S_ISLNK(info.st_mode)) {
            if (++links > MaxLinks)
                return fail(folder, ELOOP);
            if (!mayFollow(folder, info))
                return fail(folder, EACCES);
            folder = followLink(folder, name, rest, after);
            continue;
        }
        if (last)
            return folder;
        int inner = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = inner;
        memmove(rest, after, strlen(after) + 1);
    }
    return -1;
}

int openPath(const char* path, int flags)
{
    char name[NAME_MAX + 1];
    int folder = openHoldingFolder(path, name, sizeof name);
    if (folder < 0)
        return -1;
    int fd = openat(folder, name, flags | O_NOFOLLOW);
    int error = errno;
    close(folder);
    errno = error;
    return fd;
}

int holdEntry(int folder, const char* name, bool forWriting)
{
    int held = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (held >= 0 && forWriting && (fstat(held, &info) != 0 || !mayWrite(folder, info))) {
        close(held);
        errno = EACCES;
        return -1;
    }
    return held;
}

int holdPath(const char* path, bool forWriting)
{
    char name[NAME_MAX + 1];
    int folder = openHoldingFolder(path, name, sizeof name);
    if (folder < 0)
        return -1;
    int held = holdEntry(folder, name, forWriting);
    int error = errno;
    close(folder);
    errno = error;
    return held;
}

// The descriptor's entry in /proc/self/fd leads to the file itself, whatever its name is now.
int openHeld(int held, int flags)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", held);
    int fd = open(path, flags);
    int error = errno;
    close(held);
    errno = error;
    return fd;
}

bool statPath(const char* path, struct stat& info)
{
    char name[NAME_MAX + 1];
    int folder = openHoldingFolder(path, name, sizeof name);
    if (folder < 0)
        return false;
    bool found = fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    close(folder);
    return found;
}
