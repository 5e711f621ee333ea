// Which BIOS drive a DOS drive letter lies on: A: and B: by their letters, the others by DOS's
// table of the drives its own disk driver serves.
#include "drive_letters.h"

#include "dos.h"
#include "far_memory.h"

namespace {

// A drive data table (interrupt 2Fh, function 0803h) begins with the far address of the next
// (offset FFFFh after the last), then the BIOS unit the letter lies on and the letter (0 for
// A:). A letter DOS's own driver does not serve is in no table: a folder of the host under
// DOSBox, a letter of SUBST or JOIN, a network drive. Each partition of a hard disk has its
// letter there with the disk's unit, from 80h.
struct DriveDataTable {
    uint16_t nextOffset, nextSegment;
    uint8_t unit, letter;
};
constexpr uint16_t LastTable = 0xFFFF;

bool isServedFrom(uint8_t letter, uint16_t drive)
{
    FarAddress at;
    if (!dosDriveDataTables(at))
        return false;
    for (unsigned n = 0; n < MostDriveLetters && at.offset != LastTable; ++n) {
        DriveDataTable table;
        copyFromFar(at, &table, sizeof table);
        if (table.letter == letter)
            return table.unit == drive;
        at = FarAddress{table.nextSegment, table.nextOffset};
    }
    return false;
}

} // namespace

// BIOS diskette drives 0 and 1 are A: and B:, and where DOS has both letters answer for one
// drive (the one drive of a PC, function 440Eh), either letter is it; DOSBox, which keeps no
// drive data tables, knows them so.
bool isLetterOnDrive(uint8_t letter, uint16_t drive)
{
    uint8_t shared;
    if (letter > 1 || drive > 1)
        return isServedFrom(letter, drive);
    return letter == drive || (dosLogicalDriveMap(2, shared) && shared != 0);
}
