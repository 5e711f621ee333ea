// Disk access: the request record, the one call into the BIOS disk services, the drive wake-up.
#pragma once

#include <cstdint>

#include "zant.h"

enum DiskService : uint8_t {
    ReadSectors = 2,
    WriteSectors = 3,
    VerifySectors = 4,
};

struct DiskRequest {
    uint16_t drive;
    uint16_t head;
    uint16_t track;
    uint16_t sector;
    uint16_t count;
    TrackMemory buffer;  // the whole track, ES:BX of the request
};

// Status returned for a request whose fields no BIOS register can hold.
constexpr uint16_t BadRequestStatus = 0x0100;

// One request; the high byte of the result is the BIOS status, 0 for success.
uint16_t biosDisk(DiskService service, const DiskRequest& request);

// Two verifies of the first sector of diskSpec.drive; returns the second one's status.
uint16_t wakeDrive();

// After the last track written to diskSpec.drive: false when a track reported written did not
// reach its medium.
bool flushDrive();
