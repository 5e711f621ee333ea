// A scripted stand-in for interrupt 13h, linked into the disk layer's unit tests in place of
// the platform's: it records every register image and answers from a queue.
#pragma once

#include <deque>
#include <vector>

#include "interrupt13.h"

struct FakeBios {
    std::vector<BiosRegisters> calls;  // the registers as each request arrived
    std::deque<uint16_t> answers;      // the AX the next requests leave; 0000h when empty
};

extern FakeBios fakeBios;
