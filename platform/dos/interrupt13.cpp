// The PC BIOS disk services on DOS: the register image handed to software interrupt 13h.
#include "interrupt13.h"
#include "track_address.h"

// A BIOS senses the density of the diskette in a drive only when the drive is reset; until
// then it reads a new diskette at the rate of the last one (or of the other drive's) and
// fails every track. So the run's first request to each diskette drive is preceded by a
// reset (function 00h) of that drive, whose status does not matter. Hard disks are left alone.
static void resetDisketteOnFirstRequest(uint8_t drive)
{
    static uint8_t resetDrives[0x80 / 8];
    uint8_t bit = uint8_t(1 << (drive & 7));
    if (drive >= 0x80 || (resetDrives[drive >> 3] & bit) != 0)
        return;
    resetDrives[drive >> 3] |= bit;
    BiosRegisters reset{};
    reset.dx = drive;
    interrupt13(reset);
}

// Some BIOSes change registers they return nothing in: DS, ES and BP are saved around the
// call, and every other register the compiler may use is given up to it.
void interrupt13(BiosRegisters& registers)
{
    resetDisketteOnFirstRequest(uint8_t(registers.dx));
    FarAddress buffer = trackAddress(registers.buffer);
    uint32_t ax = registers.ax;
    uint32_t bx = buffer.offset;
    uint32_t cx = registers.cx;
    uint32_t dx = registers.dx;
    uint32_t si;
    uint32_t di = buffer.segment;
    asm volatile("push %%ebp\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "mov %%di, %%es\n\t"
                 "int $0x13\n\t"
                 "sbb %%esi, %%esi\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "pop %%ebp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=S"(si), "+D"(di)
                 :
                 : "cc", "memory");
    registers.ax = uint16_t(ax);
    registers.carry = si != 0;
}

// The BIOS returns from a write only when the sectors are on the medium.
bool flushDriveWrites(uint16_t)
{
    return true;
}
