// The values every layer shares: the disk argument, the track buffer, the transfer direction.
#pragma once

#include <cstdint>

constexpr uint16_t SectorSize = 512;

// The parsed disk argument drive:tracks:heads:sectors, each reduced modulo 65536.
struct DiskSpec {
    uint16_t drive;
    uint16_t tracks;
    uint16_t heads;
    uint16_t sectors;
};

// Where a track's bytes are kept. Only the platform turns it into an address: on DOS the
// track lies in a memory block of its own, outside the program's segment, so shared code
// must not be able to reach it through a pointer of its own.
enum class TrackMemory : uintptr_t { None = 0 };

// One track's worth of memory; size is sectors * 512 in 16-bit arithmetic.
struct TrackBuffer {
    uint16_t size;
    TrackMemory data;
};

enum TransferType { DiskToImage, ImageToDisk };

// Program-wide, zero at start. Written while the command line is prepared, except the track
// buffer's memory, which the transfer gives back (and sets to None) at the end of a copy.
inline DiskSpec diskSpec;
inline TrackBuffer trackBuffer;
