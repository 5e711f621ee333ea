// The stand-in for software interrupt 13h, the PC BIOS disk services.
#pragma once

#include <cstdint>

// The registers a disk request is made with. The buffer address takes the place of ES:BX.
struct BiosRegisters {
    uint16_t ax;
    uint16_t cx;
    uint16_t dx;
    void* buffer;
    bool carry;
};

// Serves the request in the registers as the BIOS would: leaves AH the status, AL the
// sectors transferred, and sets carry on failure.
void interrupt13(BiosRegisters& registers);
