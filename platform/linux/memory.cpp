// The track buffer's memory on Linux: one heap block, aligned for direct I/O.
#include <cstdlib>
#include <cstring>

#include "memory.h"
#include "track_address.h"

bool allocateTrackMemory(uint16_t size, TrackMemory& memory)
{
    void* block = nullptr;
    if (size == 0 || posix_memalign(&block, DirectIoAlignment, size) != 0)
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
    if (to <= from)
        return;
    memset(trackAddress(memory) + from, 0, size_t(to - from));
}
