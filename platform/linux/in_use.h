// Whether a medium's bytes are live elsewhere: block devices over them that are mounted, held
// or claimed, as sysfs and /proc tell every user; and the locks of other runs (locks.h).
#pragma once

#include <sys/types.h>

// Whether writing the file or block device open as fd would change data that is live elsewhere:
// another run holds a lock on some of its bytes, or another block device over some of them
// (a partition, its disk, a loop device, one stacked on it) is mounted, held by another device
// or claimed exclusively by another program. ownDevice is a device this process has claimed
// itself, and is left out (0: none). True also where it cannot be told, as for a loop device
// whose state this user cannot learn and that might serve the file (see loopMayServe in
// extent.h). One check reads the mounts and the list of block devices once, and looks only at
// devices of some size (an unbound loop device costs nothing): cheap enough to be asked again
// during a run. someOver, where given, is set to whether any block device but ownDevice was found
// over some of the medium's bytes, or may be (its own extent cannot be told).
bool mediumInUse(int fd, dev_t ownDevice, bool* someOver = nullptr);

// The same but for other runs' locks, for a medium this run is writing already: a run that starts
// later is refused by this run's own lock or claim, or reads what is being written, as it may.
bool devicesInUse(int fd, dev_t ownDevice, bool* someOver = nullptr);

