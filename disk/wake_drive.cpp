// wakeDrive: two verifies of the first sector, so the first track is never the drive's first request.
#include "disk.h"

uint16_t wakeDrive()
{
    DiskRequest request{};
    request.drive = diskSpec.drive;
    request.sector = 1;
    request.count = 1;

    biosDisk(VerifySectors, request);
    return uint16_t(biosDisk(VerifySectors, request) >> 8);
}
