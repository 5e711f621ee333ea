// Bytes at a far address, through DS or ES, which the compiler assumes unchanged and gets back.
#include "far_memory.h"

// The destination is an offset in the program's own segment, which ES already holds, so only DS is
// switched; a count of 0 copies nothing.
void copyFromFar(FarAddress from, void* to, uint16_t count)
{
    // Widening from 16 bits leaves the high halves zero.
    uint32_t si = from.offset, di = uint16_t(reinterpret_cast<uintptr_t>(to)), cx = count;
    asm volatile("pushw %%ds\n\t"
                 "mov %w[segment], %%ds\n\t"
                 "rep movsb\n\t"
                 "popw %%ds"
                 : "+S"(si), "+D"(di), "+c"(cx)
                 : [segment] "r"(from.segment)
                 : "memory");
}

void pokeByte(FarAddress at, uint8_t value)
{
    // The address uses the whole 32-bit register, so the offset is zero-extended first; "q" asks
    // for a register with a low byte.
    asm volatile("pushw %%es\n\t"
                 "mov %w[segment], %%es\n\t"
                 "movb %[value], %%es:(%k[offset])\n\t"
                 "popw %%es"
                 :
                 : [value] "q"(value), [segment] "r"(at.segment),
                   [offset] "r"(uint32_t(at.offset))
                 : "memory");
}

uint8_t peekByte(FarAddress at)
{
    uint8_t value;
    asm volatile("pushw %%es\n\t"
                 "mov %w[segment], %%es\n\t"
                 "movb %%es:(%k[offset]), %[value]\n\t"
                 "popw %%es"
                 : [value] "=q"(value)
                 : [segment] "r"(at.segment), [offset] "r"(uint32_t(at.offset))
                 : "memory");
    return value;
}

FarAddress peekFarAddress(FarAddress at)
{
    uint16_t words[2];
    copyFromFar(at, words, sizeof words);
    // Bytes 34 12 00 F0 read as words 1234h and F000h, giving F000:1234.
    return FarAddress{words[1], words[0]};
}
