// The track buffer's memory on DOS: a memory block of its own, outside the program's segment,
// placed so that no track transfer crosses a 64 KB DMA page.
#include "dma.h"
#include "dos.h"
#include "memory.h"
#include "track_address.h"

// The block DOS gave; the buffer may begin further in.
static uint16_t blockSegment;

static uint16_t paragraphsFor(uint32_t bytes)
{
    return uint16_t((bytes + 15) >> 4);
}

// The block is taken at the track's size and, only where that would cross a page, grown so
// that the track fits from the next page on.
bool allocateTrackMemory(uint16_t size, TrackMemory& memory)
{
    uint16_t segment;
    if (size == 0 || !dosAllocateMemory(paragraphsFor(size), segment))
        return false;
    uint16_t start = dmaSafeSegment(segment, size);
    if (start != segment &&
        !dosResizeMemory(segment, uint16_t(start - segment + paragraphsFor(size)))) {
        dosReleaseMemory(segment);
        return false;
    }
    blockSegment = segment;
    memory = trackMemoryAt(start);
    return true;
}

void releaseTrackMemory(TrackMemory)
{
    if (blockSegment != 0)
        dosReleaseMemory(blockSegment);
    blockSegment = 0;
}

void clearTrackMemory(TrackMemory memory, uint16_t from, uint16_t to)
{
    if (to <= from)
        return;
    FarAddress address = trackAddress(memory, from);
    uint32_t di = address.offset;
    uint32_t cx = uint16_t(to - from);
    asm volatile("pushw %%es\n\t"
                 "mov %w[segment], %%es\n\t"
                 "rep stosb\n\t"
                 "popw %%es"
                 : "+D"(di), "+c"(cx)
                 : "a"(0), [segment] "r"(address.segment)
                 : "memory");
}
