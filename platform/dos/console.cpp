// The console on DOS: the standard handles held, and the operator's key by function 08h, or
// from a file standard input is redirected from.
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "dos.h"

static bool isConsole(uint16_t handle, uint16_t consoleBit)
{
    uint16_t information;
    return dosDeviceInformation(handle, information) &&
           (information & DeviceIsCharacterDevice) && (information & consoleBit);
}

// Started with a standard handle closed, the image would get its number and the progress text
// would be written into the image. Each closed one is held on NUL; DOS gives the lowest free
// handle, which is the one being filled.
static bool holdStandardHandles()
{
    for (uint16_t handle = StandardInput; handle <= StandardError; ++handle) {
        uint16_t information, null;
        if (dosDeviceInformation(handle, information))
            continue;
        if (!dosOpenFile("NUL", handle == StandardInput ? OpenForReading : OpenForWriting, null))
            return false;
        if (null != handle) {
            dosCloseHandle(null);
            return false;
        }
    }
    return true;
}

void setUpConsole()
{
    // Without NUL there is nowhere safe to say so; nothing has been touched yet.
    if (!holdStandardHandles())
        exit(ExitRefused);
}

// An extended key (an arrow, a function key) comes as 0 or E0h and then a second byte, which
// would answer the next program's prompt; it is taken here. E0h is also a character of its
// own, so its second byte is taken only when one is waiting. Function 08h would not tell the
// end of a redirected file (DOSBox gives stale bytes there), so input that is not the console
// is read as one byte through its handle.
int readKeyAtPrompt(const char* prompt)
{
    printf("%s", prompt);
    if (isConsole(StandardInput, DeviceIsConsoleInput)) {
        uint8_t key = dosCharacterInputWithoutEcho();
        if (key == 0 || (key == 0xE0 && dosInputWaiting()))
            dosCharacterInputWithoutEcho();
        return key;
    }
    unsigned char key;
    uint16_t got;
    if (!dosReadHandle(StandardInput, nearAddress(&key), 1, got) || got != 1)
        return -1;
    return key;
}
