// Questions about drives that the transfer may ask without knowing what a drive is.
#pragma once

// True when the open file fd is the very file or device behind BIOS drive `drive`, or holds
// the same data, as a loop device and its file do.
bool isDriveMedium(unsigned drive, int fd);
