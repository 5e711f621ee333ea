// Software interrupt 13h, the PC BIOS disk services, as every platform provides it.
#pragma once

#include <cstdint>

#include "bios.h"
#include "zant.h"

// The registers a disk request is made with; buffer is ES:BX.
struct BiosRegisters {
    uint16_t ax;
    uint16_t cx;
    uint16_t dx;
    TrackMemory buffer;
};

// Serves the request in the registers as the BIOS does: leaves AH the status (a BiosStatus)
// and AL the sectors transferred. Where several runs may go on at once, a drive's medium is
// held against other runs as files.h says of an image: a write to a medium that another run
// reads or writes is StatusInUse. (Linux holds a drive file that is read by a lock, and a block
// device only while it writes it, by an exclusive claim, which would keep other readers out
// too.) Where other users may lay files in a shared folder, a drive file that one of them
// planted there is no medium to write to (StatusNotReady), nor is a name that leads by then to
// another file than the one read.
// A read (02h) leaves zero, whatever was there, in every byte of its sectors it stored nothing in.
// A platform may ask a failed request of its BIOS again where that mends the BIOS's answer
// (the DOS program resets a diskette drive and asks once more, for a controller left at
// another drive's data rate); it then asks at most once more per request, never for a single
// sector of a track read again sector by sector, and not once two requests in a row have
// answered the second time what they answered the first, until a request to the drive
// succeeds. 06h (another diskette in the drive) after a read or write to the drive has
// succeeded is always the request's answer, asked of the BIOS once: the run shows the track
// failed rather than go on hiding that the diskette changed.
void interrupt13(BiosRegisters& registers);

// After the last request to the drive: every sector reported written is on the medium. A BIOS
// writes straight through; a stand-in that keeps writes in a cache settles them here. False
// when a write reported done did not reach the medium.
bool flushDrive(uint16_t drive);

// Called by the transfer once, before the request of the disk argument's last track, and so
// before that track's record is written to the image. A platform where another program may make
// a medium live while the run writes it (a loop device set up over a drive file or an image, and
// mounted) looks again during the run, by time rather than by track so that its cost stays small
// beside the copy, and always once after this call before the next write: a drive found live
// answers StatusInUse to that write and every later one, an image found live takes no more bytes
// (files.h), so that the run never ends complete over it. A copy that ends before that track
// (the image ran out) is looked at by flushDrive, false then for a drive found live. Linux looks
// at most once a second; DOS runs one program at a time, and does nothing here.
void lastTrackNext();

// Before the run's first request: what the system holds unwritten, of any disk, written.
void writeSystemBuffers();
// After the last write to the drive: the system's copy of its medium let go, to be read afresh.
void dropSystemBuffers(uint16_t drive);
