// A medium being written, looked at again during the run: whether its bytes have become live
// elsewhere since it was opened, as a drive file under a loop device set up and mounted since.
#pragma once

#include <cstdint>
#include <sys/types.h>

// One medium being written, and when it was last looked at. It is looked at through the
// descriptor it is written by, with the run's own exclusive claim of it left out, and for block
// devices over its bytes that are in use, not for other runs' locks (devicesInUse, in_use.h).
struct Watch {
    int fd;             // what it is written through; -1: not watched
    dev_t own;          // this run's own exclusive claim of it, which is no other's (0: none)
    int64_t lastLook;   // milliseconds of the coarse monotonic clock
    bool lookedAtLast;  // looked at since the transfer said the last track comes next
    bool live;          // found live: nothing more may be written to it
    bool counted;       // events holds the kernel's count of device events before the last look
    uint64_t events;
    bool nothingOver;   // counted, and the last look found no block device over the medium
};

// Before a medium is first looked at (mediumInUse), or made: the kernel's count of device events
// (sysfs.h), so that a later look can tell whether any device has changed since.
void countDeviceEvents(Watch& watch);

// Starts watching a medium that its first look since countDeviceEvents found free, someOver what
// that look found (false for a medium this run has just made, which nothing can lie over yet).
void startWatch(Watch& watch, int fd, dev_t own, bool someOver);

// Whether the medium may no longer be written, before a write: looked at again where a second
// has passed since it last was, and once after the transfer has said the last track comes next
// (lastTrackNext, interrupt13.h), however recently it was. Once found live, for the rest of the
// run.
bool foundLive(Watch& watch);

// At the end of a copy, which may have ended before its last track (the image ran out): whether
// the medium, where it has not been looked at since the last track was said to come, is found
// live now. One found live before is not looked at again: its writes were refused since.
bool foundLiveAtEnd(Watch& watch);
