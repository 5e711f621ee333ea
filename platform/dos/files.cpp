// The image file on DOS: handle calls, always binary. DOS cannot tell a file from the medium
// of a BIOS drive, so the drive is not compared.
#include "dos.h"
#include "files.h"
#include "short_names.h"
#include "track_address.h"

namespace {

// NUL, CON, PRN and the other devices open under any extension and in any folder.
bool isDevice(uint16_t handle)
{
    uint16_t information;
    return !dosDeviceInformation(handle, information) ||
           (information & DeviceIsCharacterDevice);
}

int refuse(uint16_t handle)
{
    dosCloseHandle(handle);
    return -1;
}

} // namespace

// Function 3Ch empties an existing file; a device it opens is no file.
int createImageFile(const char* name, uint16_t)
{
    uint16_t handle;
    if (!isShortPathName(name) || !dosCreateFile(name, handle))
        return -1;
    return isDevice(handle) ? refuse(handle) : handle;
}

int openImageFile(const char* name, uint16_t)
{
    uint16_t handle;
    if (!isShortPathName(name) || !dosOpenFileForReading(name, handle))
        return -1;
    return isDevice(handle) ? refuse(handle) : handle;
}

int32_t readImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length)
{
    uint16_t moved;
    if (!dosReadHandle(uint16_t(handle), trackAddress(memory, offset), length, moved))
        return -1;
    return moved;
}

// DOS stores fewer bytes than asked only when the disk is full, and a retry need not say so
// (DOSBox reports it stored, then loses it): a short write is a failed one.
int32_t writeImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length)
{
    uint16_t moved;
    if (!dosWriteHandle(uint16_t(handle), trackAddress(memory, offset), length, moved))
        return -1;
    return moved == length ? moved : -1;
}

// Function 3Ch emptied the file, so it holds nothing but what was written.
void cutImageFile(int)
{
}

bool closeImageFile(int handle)
{
    return dosCloseHandle(uint16_t(handle));
}
