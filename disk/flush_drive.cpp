// flushDrive: the tracks written to the drive made sure to be on its medium before the run ends.
#include "disk.h"
#include "interrupt13.h"

bool flushDrive()
{
    return flushDriveWrites(diskSpec.drive);
}
