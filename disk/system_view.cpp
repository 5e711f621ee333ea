// The system's own copy of the disks: written out before the run's first request, and let go of
// the drive after its last write, since the requests go past it.
#include "disk.h"
#include "interrupt13.h"

void takeDriveFromSystem()
{
    writeSystemBuffers();
}

void giveDriveToSystem()
{
    dropSystemBuffers(diskSpec.drive);
}
