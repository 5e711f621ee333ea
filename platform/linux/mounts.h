// The mounts of this namespace, as /proc/self/mountinfo lists them, read at most once a check.
#pragma once

#include <sys/types.h>

struct MountEntry {
    unsigned id;         // the mount's id, as statx() gives it for a file on it (STATX_MNT_ID)
    dev_t device;        // the file system's st_dev
    const char* root;    // the folder of the file system mounted there
    const char* point;   // where it is mounted, from this process's root
    const char* source;  // what it is mounted from, as the file system names it
};

// Begins a check of a medium: the list is read at the first question after it (a check that
// asks none reads nothing), and every later question until the next check is answered from
// that reading.
void beginMountCheck();

// Whether the list could be read whole. Where it could not, mountedFrom answers as for a
// medium in use, the others as for an empty list, and a check should count it as in use.
bool mountsKnown();

unsigned mountCount();
const MountEntry& mountAt(unsigned index);

// The mount with that id; null when there is none.
const MountEntry* mountById(unsigned id);

// The block device a file system is mounted from, where its source is a device node (btrfs
// shows a device number of its own instead of its device's); 0 where it is none.
dev_t sourceDevice(unsigned index);

// Whether a file system is mounted from the device (true where the list could not be read).
bool mountedFrom(dev_t device);

// Whether the mount point is the path or a folder on the way to it.
bool onTheWay(const char* point, const char* path);
