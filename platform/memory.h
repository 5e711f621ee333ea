// The track buffer's memory, which only the platform can address.
//
// Beside this header every platform provides track_address.h, for its own files and for the
// tests, never for the shared layers: trackAddress(memory) turns TrackMemory into an address
// the platform can reach the bytes through, and trackMemoryAt(...) turns such an address back.
#pragma once

#include <cstdint>

#include "zant.h"

// One block of size bytes for a track; false when there is none to be had.
bool allocateTrackMemory(uint16_t size, TrackMemory& memory);
void releaseTrackMemory(TrackMemory memory);

// Zeroes the bytes from offset `from` up to, not including, `to`.
void clearTrackMemory(TrackMemory memory, uint16_t from, uint16_t to);
