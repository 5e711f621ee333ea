// The image file on DOS: handle calls, always binary. DOS cannot tell a file from the medium
// of a BIOS drive beyond the drive its letter lies on, which must not be the one copied; so
// an existing image is rewritten in place and cut after the last record, so that imaging a
// drive into its own file (as DOSBox keeps a diskette) writes back the bytes it read.
#include "dos.h"
#include "drive_letters.h"
#include "files.h"
#include "short_names.h"
#include "system_files.h"
#include "track_address.h"

namespace {

// The image being written: its name for the check at its close, its size when it was opened,
// and the bytes written to it since, from its start.
int writtenImage = -1;
const char* writtenName;
uint32_t sizeBefore;
uint32_t bytesWritten;

// NUL, CON, PRN and the other devices open under any extension and in any folder.
bool isDevice(uint16_t handle)
{
    uint16_t information;
    return !dosDeviceInformation(handle, information) ||
           (information & DeviceIsCharacterDevice);
}

// An image on the disk being copied would change what is read, or be overwritten by what is
// written; and with one diskette drive DOS asks in the middle of the run for the other
// diskette. So would a standard handle on a file there: DOS writes the run's log, and its
// folder entry at the close, over the disk just written. A name without a drive letter is on
// the current drive; a handle's file is on the drive DOS gives for it.
bool isOnCopiedDisk(const char* name, uint16_t drive)
{
    uint8_t letter = name[1] == ':' ? uint8_t(name[0] - 'A') : dosCurrentDrive();
    if (isLetterOnDrive(letter, drive))
        return true;
    for (uint16_t handle = StandardInput; handle <= StandardError; ++handle) {
        uint16_t information;
        if (dosDeviceInformation(handle, information) &&
            !(information & DeviceIsCharacterDevice) &&
            isLetterOnDrive(uint8_t(information & FileDrive), drive))
            return true;
    }
    return false;
}

int refuse(uint16_t handle)
{
    dosCloseHandle(handle);
    return -1;
}

// A write of no bytes cuts the file at its position, which is after the last byte written.
// Only a file that was longer is cut: DOSBox cuts a host file at the position its buffered
// writes have reached, and would so hide the bytes a full host drive then loses.
bool cutAfterWritten(uint16_t handle)
{
    uint16_t moved;
    return sizeBefore <= bytesWritten || dosWriteHandle(handle, nearAddress(nullptr), 0, moved);
}

// A DOS may report a write stored and close the file without a word, having lost it (DOSBox
// on a full host drive): what the file holds is the size DOS gives it once opened again.
bool holdsBytes(const char* name, uint32_t expected)
{
    uint16_t handle;
    if (!dosOpenFile(name, OpenForReading, handle))
        return false;
    uint32_t size;
    bool found = dosMoveToEdge(handle, FromEnd, size);
    dosCloseHandle(handle);
    return found && size == expected;
}

} // namespace

// Function 3Ch would empty the file before the drive is read: it creates a missing one only.
// The file standard output goes to would take the run's messages among its records.
int createImageFile(const char* name, uint16_t drive)
{
    uint16_t handle;
    uint32_t start;
    if (!isShortPathName(name) || isOnCopiedDisk(name, drive))
        return -1;
    if (!dosOpenFile(name, OpenForWriting, handle) &&
        (handle != DosFileNotFound || !dosCreateFile(name, handle)))
        return -1;
    if (isDevice(handle) || isOneFile(handle, StandardOutput) ||
        !dosMoveToEdge(handle, FromEnd, sizeBefore) ||
        !dosMoveToEdge(handle, FromStart, start))
        return refuse(handle);
    writtenImage = handle;
    writtenName = name;
    bytesWritten = 0;
    return handle;
}

// Read as the image, the file standard output goes to would put the run's messages on the disk.
int openImageFile(const char* name, uint16_t drive)
{
    uint16_t handle;
    if (!isShortPathName(name) || isOnCopiedDisk(name, drive) ||
        !dosOpenFile(name, OpenForReading, handle))
        return -1;
    return isDevice(handle) || isOneFile(handle, StandardOutput) ? refuse(handle) : handle;
}

int32_t readImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length)
{
    uint16_t moved;
    if (!dosReadHandle(uint16_t(handle), trackAddress(memory, offset), length, moved))
        return -1;
    return moved;
}

// DOS stores fewer bytes than asked only when the disk is full, and a retry need not say so
// (DOSBox reports it stored, then loses it): a short write is a failed one, after the bytes
// it stored.
int32_t writeImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length)
{
    uint16_t moved;
    if (!dosWriteHandle(uint16_t(handle), trackAddress(memory, offset), length, moved))
        return -1;
    bytesWritten += moved;
    return moved == length ? moved : -1;
}

// A failed write may have given the file clusters past the bytes it took, which DOS keeps in
// its chain beyond its size (FreeDOS, after an error answered Fail) until the file is cut at
// the last byte written, whatever it was before. DOS may also have counted as written bytes
// the file never took (DOSBox, whose buffer met a full host drive, loses them): then the file
// ends before the bytes counted, and a cut there would fill the gap with zeros. So the cut is
// at the file's end where that comes first.
void cutImageFile(int handle)
{
    uint32_t end, cut = bytesWritten;
    uint16_t moved;
    if (dosMoveToEdge(uint16_t(handle), FromEnd, end) && end < cut)
        cut = end;
    if (dosMoveTo(uint16_t(handle), cut))
        dosWriteHandle(uint16_t(handle), nearAddress(nullptr), 0, moved);
}

bool closeImageFile(int handle)
{
    if (handle != writtenImage)
        return dosCloseHandle(uint16_t(handle));
    writtenImage = -1;
    bool cut = cutAfterWritten(uint16_t(handle));
    return dosCloseHandle(uint16_t(handle)) && cut && holdsBytes(writtenName, bytesWritten);
}
