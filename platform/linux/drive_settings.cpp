// The drives' settings: ZANT_DRIVE_<n> and its suffixes, else the floppy drives' own nodes.
#include <cstdio>
#include <cstdlib>

#include "bios.h"
#include "drive_settings.h"

const char* driveSetting(unsigned drive, const char* suffix)
{
    char name[48];
    snprintf(name, sizeof name, "ZANT_DRIVE_%u%s", drive, suffix);
    return getenv(name);
}

bool drivePath(unsigned drive, char* path, unsigned pathSize)
{
    if (const char* value = driveSetting(drive, ""))
        return snprintf(path, pathSize, "%s", value) < int(pathSize);
    if (drive >= FirstHardDisk)
        return false;
    snprintf(path, pathSize, "/dev/fd%u", drive);
    return true;
}
