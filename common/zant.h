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

// One track's worth of memory; size is sectors * 512 in 16-bit arithmetic.
struct TrackBuffer {
    uint16_t size;
    uint8_t* data;
};

enum TransferType { DiskToImage, ImageToDisk };

// Program-wide, zero at start; written only while the command line is prepared.
inline DiskSpec diskSpec;
inline TrackBuffer trackBuffer;
