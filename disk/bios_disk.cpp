// biosDisk: a DiskRequest turned into the register image of interrupt 13h.
#include "disk.h"
#include "interrupt13.h"
#include "memory.h"

// Fields outside these ranges would be cut to fit a register and address another sector.
static bool fitsRegisters(const DiskRequest& request)
{
    return request.drive <= LastDrive && request.head <= LastHead &&
           request.track <= LastCylinder && request.sector >= 1 && request.sector <= LastSector &&
           request.count >= 1 && request.count <= LastCount;
}

// A refused read has read nothing: its sectors are zero, as the disk services leave them. The
// buffer holds them in the 16-bit arithmetic of the track buffer's size.
uint16_t biosDisk(DiskService service, const DiskRequest& request)
{
    if (!fitsRegisters(request)) {
        if (service == ReadSectors)
            clearTrackMemory(request.buffer, 0, uint16_t(request.count * SectorSize));
        return uint16_t(StatusBadRequest << 8);
    }

    BiosRegisters registers{};
    registers.ax = uint16_t(service << 8 | request.count);
    registers.cx = cylinderAndSector(request.track, request.sector);
    registers.dx = uint16_t(request.head << 8 | request.drive);
    registers.buffer = request.buffer;
    interrupt13(registers);
    return registers.ax;
}
