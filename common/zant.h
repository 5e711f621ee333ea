// The values every layer shares: the disk argument, the track buffer, the transfer direction,
// the exit statuses.
#pragma once

#include <cstdint>

constexpr uint16_t SectorSize = 512;

// The program's exit statuses.
enum ExitStatus : int {
    ExitDone = 0,             // the copy ran to its end, or ended as a partial copy
    ExitRefused = 1,          // refused before anything was touched
    ExitFailed = 2,           // a read from or a write to the image, or a drive file, failed
    ExitTooManyErrors = 254,  // the run given up at the failed track that reaches the limit
};

// The parsed disk argument drive:tracks:heads:sectors, each reduced modulo 65536. `tracks`
// counts cylinders, as the disk argument names them: each holds `heads` tracks of `sectors`
// sectors, so a run moves tracks * heads tracks.
struct DiskSpec {
    uint16_t drive;
    uint16_t tracks;
    uint16_t heads;
    uint16_t sectors;
};

// Where a track's bytes are kept. Only the platform turns it into an address: a track may lie
// in memory the program's own pointers cannot reach (a block outside its segment), so shared
// code holds no pointer to it.
enum class TrackMemory : uintptr_t { None = 0 };

// One track's worth of memory: one cylinder under one head, the unit of every request and of
// every record of the image. Its size is sectors * 512 in 16-bit arithmetic: the whole track
// for 1 to 127 sectors, and 0 for a multiple of 128, for which no memory is had ("malloc(0)
// failed", status 1).
struct TrackBuffer {
    uint16_t size;
    TrackMemory data;
};

enum TransferType { DiskToImage, ImageToDisk };

// Program-wide, zero at start. Written while the command line is prepared, except the track
// buffer's memory, which the transfer gives back (and sets to None) at the end of a copy.
inline DiskSpec diskSpec;
inline TrackBuffer trackBuffer;
