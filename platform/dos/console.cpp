// The console on DOS: the operator's key by function 08h, or from a file standard input is
// redirected from, and output handed to DOS at once when it goes to the screen.
#include "console.h"
#include "dos.h"
#include "runtime.h"

constexpr uint16_t StandardInput = 0;
constexpr uint16_t StandardOutput = 1;

static bool isConsole(uint16_t handle, uint16_t consoleBit)
{
    uint16_t information;
    return dosDeviceInformation(handle, information) &&
           (information & DeviceIsCharacterDevice) && (information & consoleBit);
}

void setUpConsole()
{
    if (isConsole(StandardOutput, DeviceIsConsoleOutput))
        writeOutputThrough();
}

// Function 08h would not tell the end of a redirected file (DOSBox gives stale bytes there),
// so input that is not the console is read as one byte through its handle.
int readKeyWithoutEcho()
{
    if (isConsole(StandardInput, DeviceIsConsoleInput))
        return dosCharacterInputWithoutEcho();
    unsigned char key;
    uint16_t got;
    if (!dosReadHandle(StandardInput, nearAddress(&key), 1, got) || got != 1)
        return -1;
    return key;
}
