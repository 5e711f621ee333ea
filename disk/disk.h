// Disk access: the request record, the one call into the BIOS disk services, the drive wake-up.
#pragma once

#include <cstdint>

#include "bios.h"
#include "zant.h"

// One track: `count` sectors from `sector` on, of cylinder `track` under `head`.
struct DiskRequest {
    uint16_t drive;
    uint16_t head;
    uint16_t track;  // the cylinder, CH and the two high bits of CL
    uint16_t sector;
    uint16_t count;
    TrackMemory buffer;  // the whole track, ES:BX of the request
};

// One request; the high byte of the result is the BIOS status, 0 for success. A request whose
// fields no register can hold is answered StatusBadRequest without reaching the BIOS.
uint16_t biosDisk(DiskService service, const DiskRequest& request);

// Two verifies of the first sector of diskSpec.drive; returns the second one's status.
uint16_t wakeDrive();
