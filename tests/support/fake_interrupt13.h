// A scripted stand-in for interrupt 13h, linked into the disk layer's unit tests in place of
// the platform's: it records every register image and answers from a queue, and records
// every range of track memory zeroed.
#pragma once

#include <deque>
#include <vector>

#include "interrupt13.h"

// A range of track memory the disk layer zeroed itself.
struct Cleared {
    TrackMemory memory;
    uint16_t from, to;
};

struct FakeBios {
    std::vector<BiosRegisters> calls;  // the registers as each request arrived
    std::deque<uint16_t> answers;      // the AX the next requests leave; 0000h when empty
    std::vector<Cleared> cleared;      // every clearTrackMemory, in order
};

extern FakeBios fakeBios;
