// The track buffer's memory on Linux: one heap block, aligned for direct I/O.
#include <cstdlib>
#include <cstring>

#include "memory.h"
#include "track_address.h"

// Aligned so that block devices are read and written straight from it, with no bounce copy.
constexpr size_t TrackAlignment = 4096;

bool allocateTrackMemory(uint16_t size, TrackMemory& memory)
{
    void* block = nullptr;
    if (size == 0 || posix_memalign(&block, TrackAlignment, size) != 0)
        return false;
    memory = trackMemoryAt(block);
    return true;
}

void releaseTrackMemory(TrackMemory memory)
{
    free(trackAddress(memory));
}

void clearTrackMemory(TrackMemory memory, uint16_t from, uint16_t to)
{
    memset(trackAddress(memory) + from, 0, size_t(to - from));
}
