// A medium being written, looked at again by time rather than by track: at most once a second,
// so that a diskette copied in milliseconds is looked at again only before its last track.
#include <ctime>

#include "in_use.h"
#include "interrupt13.h"
#include "sysfs.h"
#include "watch.h"

namespace {

constexpr int64_t LookInterval = 1000;  // milliseconds

bool lastTrackComes;

// Read without a system call, so that every write may ask it.
int64_t now()
{
    timespec clock;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &clock);
    return int64_t(clock.tv_sec) * 1000 + clock.tv_nsec / 1000000;
}

// A block device comes to lie over a medium that none lay over only by being set up (a loop
// device bound to it, or moved onto it), which the kernel announces as a device event: while
// there has been none since the last look found none, the list of devices is not read again.
bool lookAgain(Watch& watch, int64_t at)
{
    watch.lastLook = at;
    watch.lookedAtLast = lastTrackComes;
    uint64_t before = watch.events;
    bool nothingBefore = watch.nothingOver;
    countDeviceEvents(watch);
    if (nothingBefore && watch.counted && watch.events == before)
        return false;
    bool someOver = true;
    watch.live = devicesInUse(watch.fd, watch.own, &someOver);
    watch.nothingOver = watch.counted && !someOver;
    return watch.live;
}

} // namespace

void lastTrackNext()
{
    lastTrackComes = true;
}

void countDeviceEvents(Watch& watch)
{
    watch.counted = readDeviceEvents(watch.events);
}

void startWatch(Watch& watch, int fd, dev_t own, bool someOver)
{
    watch.fd = fd;
    watch.own = own;
    watch.lastLook = now();
    watch.lookedAtLast = lastTrackComes;
    watch.live = false;
    watch.nothingOver = watch.counted && !someOver;
}

bool foundLive(Watch& watch)
{
    if (watch.fd < 0 || watch.live)
        return watch.live;
    int64_t at = now();
    bool due = at - watch.lastLook >= LookInterval || (lastTrackComes && !watch.lookedAtLast);
    return due && lookAgain(watch, at);
}

bool foundLiveAtEnd(Watch& watch)
{
    if (watch.fd < 0 || watch.live || watch.lookedAtLast)
        return false;
    return lookAgain(watch, now());
}
