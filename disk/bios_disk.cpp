// biosDisk: a DiskRequest turned into the register image of interrupt 13h.
#include "disk.h"
#include "interrupt13.h"

// Fields outside these ranges would be cut to fit a register and address another sector.
static bool fitsRegisters(const DiskRequest& request)
{
    return request.drive <= 255 && request.head <= 255 && request.track <= 1023 &&
           request.sector >= 1 && request.sector <= 63 && request.count >= 1 && request.count <= 255;
}

uint16_t biosDisk(DiskService service, const DiskRequest& request)
{
    if (!fitsRegisters(request))
        return BadRequestStatus;

    BiosRegisters registers{};
    registers.ax = uint16_t(service << 8 | (request.count & 0xFF));
    registers.cx = uint16_t((request.track & 0xFF) << 8 | ((request.track >> 8) & 0x03) << 6 |
                            (request.sector & 0xFF));
    registers.dx = uint16_t((request.head & 0xFF) << 8 | (request.drive & 0xFF));
    registers.buffer = request.buffer;
    interrupt13(registers);
    return registers.ax;
}
