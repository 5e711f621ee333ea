// The scripted interrupt 13h of the disk layer's unit tests.
#include "fake_interrupt13.h"
#include "memory.h"

FakeBios fakeBios;

void interrupt13(BiosRegisters& registers)
{
    fakeBios.calls.push_back(registers);
    uint16_t ax = 0x0000;
    if (!fakeBios.answers.empty()) {
        ax = fakeBios.answers.front();
        fakeBios.answers.pop_front();
    }
    registers.ax = ax;
}

void clearTrackMemory(TrackMemory memory, uint16_t from, uint16_t to)
{
    fakeBios.cleared.push_back({memory, from, to});
}
