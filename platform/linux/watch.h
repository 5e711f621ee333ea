// A medium being written, looked at again during the run: whether its bytes have become live
// elsewhere since it was opened, as a drive file under a loop device set up and mounted since.
#pragma once

#include <cstdint>
#include <sys/types.h>

// One medium being written, and when it was last looked at.
struct Watch {
    int fd;             // what it is written through; -1: not watched
    dev_t own;          // this run's own exclusive claim of it, which is no other's (0: none)
    int64_t lastLook;   // milliseconds of the coarse monotonic clock
    bool lookedAtLast;  // looked at since the transfer said the last track comes next
    bool live;          // found live: nothing more may be written to it
};

// Starts watching a medium that has just been found free (mediumInUse), or that this run has
// just made, so that nothing can lie over it yet.
void startWatch(Watch& watch, int fd, dev_t own);

// Whether the medium may no longer be written, before a write: looked at again where a second
// has passed since it last was, and once after the transfer has said the last track comes next
// (lastTrackNext, interrupt13.h), however recently it was. Once found live, for the rest of the
// run.
bool foundLive(Watch& watch);

// At the end of a copy, which may have ended before its last track (the image ran out): whether
// the medium, where it has not been looked at since the last track was said to come, is found
// live now. One found live before is not looked at again: its writes were refused since.
bool foundLiveAtEnd(Watch& watch);
