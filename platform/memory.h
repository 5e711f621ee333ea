// The track buffer's memory, which only the platform can address.
#pragma once

#include <cstdint>

#include "zant.h"

// One block of size bytes for a track; false when there is none to be had.
bool allocateTrackMemory(uint16_t size, TrackMemory& memory);
void releaseTrackMemory(TrackMemory memory);

// Zeroes the bytes from offset `from` up to, not including, `to`.
void clearTrackMemory(TrackMemory memory, uint16_t from, uint16_t to);
