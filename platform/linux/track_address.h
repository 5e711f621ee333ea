// On Linux the track memory is an ordinary address in the program's one address space.
#pragma once

#include <cstdint>

#include "zant.h"

// Track memory is aligned so that block devices are read and written straight from it (direct
// I/O, which needs this alignment); the disk services copy through memory of their own, aligned
// the same way, only what is not.
constexpr uintptr_t DirectIoAlignment = 4096;

inline uint8_t* trackAddress(TrackMemory memory)
{
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(memory));
}

inline TrackMemory trackMemoryAt(void* address)
{
    return static_cast<TrackMemory>(reinterpret_cast<uintptr_t>(address));
}
