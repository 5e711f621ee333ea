// Software interrupt 13h, the PC BIOS disk services, as every platform provides it.
#pragma once

#include <cstdint>

#include "zant.h"

// The registers a disk request is made with; buffer is ES:BX.
struct BiosRegisters {
    uint16_t ax;
    uint16_t cx;
    uint16_t dx;
    TrackMemory buffer;
    bool carry;
};

// Serves the request in the registers as the BIOS does: leaves AH the status, AL the
// sectors transferred, and sets carry on failure.
void interrupt13(BiosRegisters& registers);
