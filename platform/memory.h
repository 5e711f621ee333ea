// The track buffer's memory, which only the platform can address.
//
// The shared layers hold track memory only through these functions and the transfers of
// interrupt13.h and files.h: they never turn a TrackMemory into an address. How a platform
// does is its own. platform/linux/ and platform/dos/ each keep a track_address.h for their own
// files and tests, with signatures that differ; it is no part of this contract, and a third
// platform need not have one.
#pragma once

#include <cstdint>

#include "zant.h"

// --- One block for the track ---------------------------------------------------------------------
// Called once, before the console is set up, with the track buffer's 16-bit size: one block of
// size bytes, whose contents need not be zero; false when there is none to be had. Every
// platform refuses a size of 0, the size of a track of 128 sectors or a multiple of it in 16
// bits: no block is had, and the run ends with "malloc(0) failed", status 1. A platform may
// place the block where its hardware needs it (DOS: where no transfer crosses a 64 KB page of
// the DMA controller; Linux: aligned for direct I/O).
bool allocateTrackMemory(uint16_t size, TrackMemory& memory);

// Called once, at the end of a copy, with the block allocateTrackMemory gave.
void releaseTrackMemory(TrackMemory memory);

// --- Clearing a range ----------------------------------------------------------------------------
// Zeroes the bytes from offset `from` up to, not including, `to`, for to no more than the
// block's size; where to is no more than from (a record read whole, a refused request of no
// bytes), every platform clears nothing.
void clearTrackMemory(TrackMemory memory, uint16_t from, uint16_t to);
