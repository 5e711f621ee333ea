// The scripted interrupt 13h of the disk layer's unit tests.
#include "fake_interrupt13.h"

FakeBios fakeBios;

void interrupt13(BiosRegisters& registers)
{
    fakeBios.calls.push_back(registers);
    BiosAnswer answer{0x0000, false};
    if (!fakeBios.answers.empty()) {
        answer = fakeBios.answers.front();
        fakeBios.answers.pop_front();
    }
    registers.ax = answer.ax;
    registers.carry = answer.carry;
}
