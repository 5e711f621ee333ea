// Where a track buffer may lie so that no transfer crosses a 64 KB page of physical memory,
// which the PC's DMA controller cannot cross (the BIOS fails such a request with status 09h).
#pragma once

#include <cstdint>

// The first segment, from `segment` on, at which size bytes (1 to 65536) lie within one
// 64 KB page: `segment` itself, or the start of the next page when the bytes would cross.
inline uint16_t dmaSafeSegment(uint16_t segment, uint16_t size)
{
    uint32_t first = uint32_t(segment) << 4;
    uint32_t last = first + size - 1;
    if (first >> 16 == last >> 16)
        return segment;
    return uint16_t((last >> 16) << 12);
}
