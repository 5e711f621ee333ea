// Paths of images and drive files, looked up as the kernel does, but for links and files that
// others planted.
#pragma once

#include <cstddef>
#include <sys/stat.h>

// Every symbolic link on the way is followed, and the last component while it is one, except a
// link in a shared folder (sticky and writable by all, as /tmp) that belongs neither to this
// user (the effective user) nor to the folder's owner: the kernel's own fs.protected_symlinks
// rule, kept whether or not the kernel is set to keep it, so that a link another user planted
// never leads the program to a file of its caller's. Such a link fails the lookup with EACCES,
// as it does where the kernel keeps the rule.

// Opens (O_PATH) the folder that holds the file path names, and writes the file's name in it
// into name: a name that is no symbolic link, or none yet. -1 with errno set where the path
// leads nowhere. The file is then reached through the folder with O_NOFOLLOW, so that a link
// put in its place meanwhile fails instead of being followed.
int openHoldingFolder(const char* path, char* name, size_t nameSize);

// A file is held before it is opened: a descriptor that opens nothing of it (O_PATH), so that
// a FIFO or a terminal put in its place is neither waited on nor made the program's own, and
// that can be asked what it is (fstat) before openHeld opens that very file. Held for writing,
// an existing regular file or FIFO in a shared folder (sticky and writable by its group or by
// all) that belongs neither to this user nor to the folder's owner fails with EACCES: the
// kernel's fs.protected_regular and fs.protected_fifos rules at their stricter level, kept
// whether or not the kernel is set to keep them, so that a file another user planted never
// receives its caller's data.

// Holds the file named in the folder that openHoldingFolder opened, without following it.
int holdEntry(int folder, const char* name, bool forWriting);

// Holds the file path names, found as openHoldingFolder finds it.
int holdPath(const char* path, bool forWriting);

// Opens the very file held, with flags, through /proc/self/fd; the hold is closed.
int openHeld(int held, int flags);

// Room for any path the program looks up, with its NUL: the kernel's PATH_MAX.
constexpr size_t PathSize = 4096;

// open() and stat() of the file path names.
int openPath(const char* path, int flags);
bool statPath(const char* path, struct stat& info);
