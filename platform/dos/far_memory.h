// DOS's own structures outside the program's segment, read and written where they lie.
#pragma once

#include <cstdint>

#include "dos.h"

// Copies count bytes from a far address into the program's memory.
void copyFromFar(FarAddress from, void* to, uint16_t count);
void pokeByte(FarAddress at, uint8_t value);

uint8_t peekByte(FarAddress at);
// A far address as the processor keeps it: the offset, then the segment.
FarAddress peekFarAddress(FarAddress at);

inline FarAddress byteAfter(FarAddress at, uint16_t distance)
{
    return FarAddress{at.segment, uint16_t(at.offset + distance)};
}
