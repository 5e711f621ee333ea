// The PC BIOS disk services on DOS: the register image handed to software interrupt 13h.
#include "interrupt13.h"
#include "track_address.h"

// Some BIOSes change registers they return nothing in: DS, ES and BP are saved around the
// call, and every other register the compiler may use is given up to it.
void interrupt13(BiosRegisters& registers)
{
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
