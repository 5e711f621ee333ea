// On Linux the track memory is an ordinary address in the program's one address space.
#pragma once

#include <cstdint>

#include "zant.h"

inline uint8_t* trackAddress(TrackMemory memory)
{
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(memory));
}

inline TrackMemory trackMemoryAt(void* address)
{
    return static_cast<TrackMemory>(reinterpret_cast<uintptr_t>(address));
}
