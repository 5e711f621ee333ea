// On DOS the track memory is a far address, segment in the high half and offset in the low,
// so that in memory it reads offset, then segment, as the processor keeps a far pointer.
#pragma once

#include <cstdint>

#include "dos.h"
#include "zant.h"

inline FarAddress trackAddress(TrackMemory memory, uint16_t offset = 0)
{
    uint32_t value = uint32_t(memory);
    return FarAddress{uint16_t(value >> 16), uint16_t(uint16_t(value) + offset)};
}

inline TrackMemory trackMemoryAt(uint16_t segment, uint16_t offset = 0)
{
    return TrackMemory(uint32_t(segment) << 16 | offset);
}
