// Where a medium's bytes really lie, and whether they are live elsewhere: partitions and loop
// devices over them, as sysfs tells every user, and the locks of other runs (locks.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Whether the two share a byte: overlapping ranges of one file or whole device. True also when
// the extent of either cannot be told.
bool sameMedium(const struct stat& a, const struct stat& b);

// Whether writing the file or block device open as fd would change data that is live elsewhere:
// another run holds a lock on some of its bytes, or another block device over some of them
// (a partition, its disk, a loop device, one stacked on it) is mounted, held by another device
// or claimed exclusively by another program. ownDevice is a device this process has claimed
// itself, and is left out (0: none). True also where it cannot be told, as for a loop device
// whose file or state this user cannot learn.
bool mediumInUse(int fd, dev_t ownDevice);

