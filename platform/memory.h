// The track buffer's memory, which only the platform can address.
//
// The shared layers and their tests hold track memory only through these functions and the
// transfers of interrupt13.h and files.h. How a TrackMemory turns into an address, and back,
// is each platform's own (its track_address.h), for its own files and its own tests.
#pragma once

#include <cstdint>

#include "zant.h"

// One block of size bytes for a track; false when there is none to be had.
bool allocateTrackMemory(uint16_t size, TrackMemory& memory);
void releaseTrackMemory(TrackMemory memory);

// Zeroes the bytes from offset `from` up to, not including, `to`.
void clearTrackMemory(TrackMemory memory, uint16_t from, uint16_t to);
