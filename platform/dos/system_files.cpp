// Whether two handles are one file: each open of a file has an entry of its own in DOS's
// system file table, and an entry of a file on a disk holds its device information word at
// 05h, whose bits 0 to 5 are its drive, and where its folder entry lies: from DOS 4 on
// (FreeDOS, MS-DOS) the sector at 1Bh and the entry within it at 1Fh; DOS 3 keeps the sector
// at 1Dh, and 1Bh then holds a cluster of the file, which can only make one file look like two.
// The starting cluster does not tell files apart: an empty file has none, and FreeDOS keeps 0
// there even for one with data.
#include "system_files.h"

#include "dos.h"
#include "far_memory.h"

namespace {

constexpr uint16_t InformationField = 0x05;
constexpr uint16_t FolderSectorField = 0x1B;
constexpr uint16_t FolderEntryField = 0x1F;

// The beginning of the handle's entry, up to its folder entry, where DOS gives one that
// describes it: DOSBox answers with an entry of its own making (a device's, or none), whose
// device information is not what function 4400h gives for the file.
struct FileEntry {
    uint8_t bytes[FolderEntryField + 1];
};

bool fileEntry(uint16_t handle, FileEntry& entry)
{
    uint16_t information;
    FarAddress at;
    if (!dosDeviceInformation(handle, information) || (information & DeviceIsCharacterDevice) ||
        !dosSystemFileEntry(handle, at))
        return false;
    copyFromFar(at, &entry, sizeof entry);
    return entry.bytes[InformationField] == uint8_t(information);
}

} // namespace

bool isOneFile(uint16_t first, uint16_t second)
{
    FileEntry one, other;
    if (!fileEntry(first, one) || !fileEntry(second, other) ||
        ((one.bytes[InformationField] ^ other.bytes[InformationField]) & FileDrive) != 0)
        return false;
    for (uint16_t at = FolderSectorField; at <= FolderEntryField; ++at)
        if (one.bytes[at] != other.bytes[at])
            return false;
    return true;
}
