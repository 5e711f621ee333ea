// The PC BIOS disk services on DOS: the register image handed to software interrupt 13h, and
// DOS's own view of the disks that the requests go past.
#include "interrupt13.h"
#include "drive_letters.h"
#include "far_memory.h"
#include "memory.h"
#include "track_address.h"

namespace {

// The function that resets a drive, so that the BIOS senses its medium anew.
constexpr uint8_t ResetDrive = 0x00;

// One request as it stands. Some BIOSes change registers they return nothing in: DS, ES and BP
// are saved around the call, and every other register the compiler may use is given up to it.
void callBios(BiosRegisters& registers)
{
    FarAddress buffer = trackAddress(registers.buffer);
    uint32_t ax = registers.ax;
    uint32_t bx = buffer.offset;
    uint32_t cx = registers.cx;
    uint32_t dx = registers.dx;
    uint32_t di = buffer.segment;
    asm volatile("push %%ebp\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "mov %%di, %%es\n\t"
                 "int $0x13\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "pop %%ebp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+D"(di)
                 :
                 : "esi", "cc", "memory");
    registers.ax = uint16_t(ax);
}

// What the run has seen of each diskette drive.
struct DisketteDrive {
    bool reset;              // reset before its first request
    bool transferred;        // a read or a write to it has succeeded
    uint8_t uselessRetries;  // requests in a row whose retry answered what the first try did
};
DisketteDrive diskettes[FirstHardDisk];

// A reset that has not helped twice in a row (an empty drive, 20h) will not help the next
// request either: each would cost a recalibration for nothing.
constexpr uint8_t MostUselessRetries = 2;

uint8_t statusOf(const BiosRegisters& answer)
{
    return uint8_t(answer.ax >> 8);
}

void resetDrive(uint8_t drive)
{
    BiosRegisters reset{};
    reset.ax = uint16_t(ResetDrive << 8);
    reset.dx = drive;
    callBios(reset);
}

bool isRead(const BiosRegisters& request)
{
    return uint8_t(request.ax >> 8) == ReadSectors;
}

// A read of more than one sector that fails can be read again one sector at a time, unless it
// goes beyond the last sector CL can name.
bool isReadableSectorBySector(const BiosRegisters& request)
{
    unsigned count = uint8_t(request.ax);
    return isRead(request) && count > 1 && sectorOf(request.cx) + count - 1 <= LastSector;
}

// After a request the BIOS refuses, no diskette (each request would wait for the time-out
// again), a hard disk not ready or another diskette in the drive, no sector of the track can
// be read.
bool isUnreadable(uint8_t status)
{
    return status == StatusBadRequest || status == StatusNotReady || status == StatusInUse ||
           status == StatusMediaChanged;
}

// The request's sectors zeroed; the buffer is no larger than a segment.
void zeroSectors(const BiosRegisters& request)
{
    clearTrackMemory(request.buffer, 0, uint16_t(uint8_t(request.ax) * SectorSize));
}

// A success starts the count of useless retries again, and a read or write that succeeds
// means that the diskette the run reads or writes is in the drive.
void noteAnswer(const BiosRegisters& request, uint8_t status)
{
    uint8_t drive = uint8_t(request.dx);
    if (drive >= FirstHardDisk || status != StatusOk)
        return;
    diskettes[drive].uselessRetries = 0;
    if (uint8_t(request.ax >> 8) != VerifySectors)
        diskettes[drive].transferred = true;
}

// A retry that answers another status than the first try (10h after 20h) did help the
// controller; one that answers the same did not.
void noteRetry(uint8_t drive, uint8_t first, uint8_t second)
{
    DisketteDrive& d = diskettes[drive];
    d.uselessRetries = first == second ? uint8_t(d.uselessRetries + 1) : 0;
}

// A PC BIOS ends a read at the first sector it cannot read, and the sectors after it are lost
// with it. So the track is read again one sector at a time, each into its place, each zeroed
// just before its own request and asked once: every sector that reads is kept, and the answer
// is that of the first bad one, with the sectors before it as the count.
void readSectorBySector(const BiosRegisters& request, BiosRegisters& answer)
{
    uint8_t count = uint8_t(request.ax);
    uint8_t first = sectorOf(request.cx);
    FarAddress buffer = trackAddress(request.buffer);
    uint8_t status = StatusOk, transferred = count;
    for (uint8_t i = 0; i < count; ++i) {
        BiosRegisters sector = request;
        sector.ax = uint16_t(ReadSectors << 8 | 1);
        sector.cx = cylinderAndSector(cylinderOf(request.cx), uint16_t(first + i));
        sector.buffer = trackMemoryAt(buffer.segment, uint16_t(buffer.offset + i * SectorSize));
        zeroSectors(sector);
        callBios(sector);
        noteAnswer(sector, statusOf(sector));
        if (statusOf(sector) != StatusOk && status == StatusOk) {
            status = statusOf(sector);
            transferred = i;
        }
    }
    answer.ax = uint16_t(status << 8 | transferred);
}

// A BIOS senses the density of the diskette in a drive only when the drive is reset; until
// then it reads a new diskette at the rate of the last one (or of the other drive's) and
// fails every track. So the run's first request to each diskette drive is preceded by a
// reset (function 00h) of that drive, whose status does not matter. Hard disks are left alone.
void resetDisketteOnFirstRequest(uint8_t drive)
{
    if (drive >= FirstHardDisk || diskettes[drive].reset)
        return;
    diskettes[drive].reset = true;
    resetDrive(drive);
}

// The controller's data rate serves both diskette drives, and a BIOS may set it only when it
// senses a drive's diskette: SeaBIOS, once DOS has read or written the image on the other
// drive, of another density, between two tracks, fails the next track with 20h. So a diskette
// request that fails is asked once more after a reset of its drive, as DOS's own driver does;
// while requests succeed that costs nothing, where a reset before every request would cost a
// recalibration a track. Not after a refusal (01h), a write-protected diskette (03h) or a
// time-out (80h, no diskette), which a reset does not mend and whose time-out would be waited
// for twice; nor after two useless retries in a row, until a request succeeds again. 06h, the
// diskette changed, is the answer a BIOS gives at the first request after a diskette was put
// in, and is asked again until a read or write has succeeded; after that the diskette in the
// drive is no longer the one the run began with, and 06h is the track's answer.
bool isWorthAnotherTry(uint8_t drive, uint8_t status)
{
    if (drive >= FirstHardDisk)
        return false;
    const DisketteDrive& d = diskettes[drive];
    return status != StatusOk && status != StatusBadRequest && status != StatusWriteProtected &&
           status != StatusNotReady && d.uselessRetries < MostUselessRetries &&
           !(status == StatusMediaChanged && d.transferred);
}

// One request, and where it is worth it one more after a reset of the drive.
void askBios(BiosRegisters& registers)
{
    const BiosRegisters request = registers;
    uint8_t drive = uint8_t(request.dx);
    callBios(registers);
    uint8_t first = statusOf(registers);
    if (isWorthAnotherTry(drive, first)) {
        resetDrive(drive);
        registers = request;
        callBios(registers);
        noteRetry(drive, first, statusOf(registers));
    }
    noteAnswer(request, statusOf(registers));
}

// DOS keeps a drive parameter block for each drive letter: the layout of its medium (where the
// FAT, the root folder and the clusters lie, and how many clusters are free), which DOS builds
// anew only when it believes the medium changed. A block begins with its drive (0 for A:); from
// DOS 4 on, its byte 18h (the byte before in DOS 3) set to FFh has DOS check the medium and
// build the block anew at its next access, and the far address of the next block follows that
// byte. Offset FFFFh, or segment 0 (an emulator's DOS without blocks), ends the chain, which is
// no longer than the letters DOS has.
constexpr uint8_t BuildAnew = 0xFF;
constexpr uint16_t LastBlock = 0xFFFF;

// After a diskette drive, the blocks of A: and B: both, since on a PC with one diskette drive
// both letters are that drive; the other drive's costs DOS one read of its boot sector. After
// a hard disk, those of the letters DOS has on it. Nothing is read now, so no error of the
// disk can reach DOS's prompt in the middle of the run.
void rebuildLayouts(uint16_t drive)
{
    uint16_t flag = dosMajorVersion() >= 4 ? 0x18 : 0x17;
    FarAddress block = peekFarAddress(dosListOfLists());
    for (unsigned n = 0;
         n < MostDriveLetters && block.offset != LastBlock && block.segment != 0; ++n) {
        uint8_t letter = peekByte(block);
        if (drive <= 1 ? letter <= 1 : isLetterOnDrive(letter, drive))
            pokeByte(byteAfter(block, flag), BuildAnew);
        block = peekFarAddress(byteAfter(block, uint16_t(flag + 1)));
    }
}

} // namespace

// Only the BIOS knows which bytes of a failed read it stored. A read that can be read again
// sector by sector is left alone until it fails; then each sector is zeroed just before its
// own request, so a sector that fails holds what its request stored and zeros, never what the
// buffer held before. Any other read is zeroed before it goes to the BIOS, and keeps what the
// BIOS stored before failing.
void interrupt13(BiosRegisters& registers)
{
    uint8_t drive = uint8_t(registers.dx);
    resetDisketteOnFirstRequest(drive);
    const BiosRegisters request = registers;
    bool bySector = isReadableSectorBySector(request);
    if (isRead(request) && !bySector)
        zeroSectors(request);
    askBios(registers);
    uint8_t status = statusOf(registers);
    if (!bySector || status == StatusOk)
        return;
    if (isUnreadable(status))
        zeroSectors(request);
    else
        readSectorBySector(request, registers);
}

// The BIOS returns from a write only when the sectors are on the medium.
bool flushDrive(uint16_t)
{
    return true;
}

// DOS runs one program at a time: no other can make a medium live while the run writes it.
void lastTrackNext()
{
}

// Function 0Dh writes what DOS holds unwritten and lets its buffers go.
void writeSystemBuffers()
{
    dosResetDisks();
}

// With its buffers gone DOS reads the disk again, but it would read a diskette written with
// another layout (another cluster size, a root folder of another size) by the old one, and a
// partition of a hard disk with the old count of free clusters, until it believes the medium
// changed: so the layouts of its letters are built anew as well. Where DOS cannot tell which
// letters lie on a hard disk, none is.
void dropSystemBuffers(uint16_t drive)
{
    dosResetDisks();
    rebuildLayouts(drive);
}
