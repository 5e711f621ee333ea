// Software interrupt 13h, the PC BIOS disk services, as every platform provides it: a PC BIOS
// reached directly (DOS), or a stand-in that serves the requests from the system's media (Linux).
// Where the platform hands a request to a BIOS, the BIOS's answer is passed on as it is, but for
// what the duties below add to it.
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

// Serves the request in the registers as the BIOS does and returns once it is done, never ending
// the program: leaves AH the status (a BiosStatus, 0 exactly when the whole request succeeded) and
// AL the sectors transferred. The program asks for 02h (read), 03h (write) and 04h (verify), one
// track of one head from its first sector, with a count of 1 to 127 sectors and a buffer that holds
// them; disk/ never hands on a request whose fields the registers cannot hold, and the callers read
// AH alone.
void interrupt13(BiosRegisters& registers);

// --- The statuses of a stand-in ------------------------------------------------------------------
// Every platform that stands in for the BIOS answers with the statuses of bios.h, in the manner of
// a PC BIOS: a sector that cannot be read, by a read or a verify, 10h; one that cannot be written,
// 20h (a full medium and the file size limit included); a medium that may not be written at all
// (write-protected, read-only, no right to write it), 03h; a sector, head or cylinder the medium
// does not have, 04h; a drive that does not exist or holds no medium, diskette drive and hard disk
// alike, 80h with AL 0; a medium of no known geometry, 0Ch; a medium in use elsewhere, AAh; another
// service, or a count or first sector of 0, 01h. A BIOS answers with its own: SeaBIOS gives 01h for
// a drive that does not exist and 20h for an empty diskette drive, the Bochs BIOS 80h.

// --- A request ends at the last sector of its track ----------------------------------------------
// A stand-in asked for more sectors than the track has after the first moves those the track
// has, counted in AL, and answers 04h; it never goes on to the next head. A BIOS does as its
// controller does: an emulated diskette controller goes on into the next track and answers 00h.

// --- A read leaves zeros where it stored nothing -------------------------------------------------
// Every platform: a read (02h) leaves zero, whatever the buffer held, in every byte of its
// sectors it stored nothing in, whether the request failed or was refused before the medium.

// --- Every sector that reads is kept -------------------------------------------------------------
// Every platform: a read that fails is read again one sector at a time, each into its place,
// each asked once, so that the image keeps all of the track that can be had: every sector that
// reads is in the buffer, and one that fails holds what its own request stored of it, and
// zeros. AH is then the status of the first sector that failed, and AL counts the sectors before
// it. (A PC BIOS ends a read at its first bad sector and stores none after it: DOS asks its BIOS
// again sector by sector; Linux reads each sector of the medium again.) Not after an answer that
// says no sector of the track can be had, such as 01h, 06h, 80h or AAh: the track is then zero.
// Nor where a sector of the track cannot be named in a request: CL holds sectors 1 to 63, so DOS
// keeps of a longer track that fails what its failed read stored.

// --- A verify moves no data ----------------------------------------------------------------------
// Every platform: a verify (04h) neither reads nor writes ES:BX, which the drive's wake-up
// leaves TrackMemory::None; only its status counts.

// --- What a failed write leaves ------------------------------------------------------------------
// A write (03h) that fails may have written some of its sectors, those before the one that
// failed or part of it, and never a sector of another track; the rest keep what they held. AL is
// no more than the sectors written (Linux gives 0, or the sectors on the track before a 04h; a
// BIOS its own). A signal the system raises for the write (the file size limit) is a failed
// write, 20h, never the end of the program (as files.h says of the image).

// --- A write reported done is in the system's hands ----------------------------------------------
// Every platform: once a write has answered 00h, its sectors are on the medium or held by the
// system, which the program's end, however it comes, does not lose (a BIOS writes through; Linux
// writes a regular drive file into the kernel's page cache); never in memory of the program's
// own. flushDrive makes sure of them, on the two ends that report a copy done; at the other ends
// (the error limit, read() failed, Ctrl-C) they are left to the system, and what it loses then is
// not told.

// --- Asked again where it mends the answer -------------------------------------------------------
// A platform may ask a failed request of its BIOS again where that mends the BIOS's answer (the
// DOS program resets a diskette drive and asks once more, for a controller left at another
// drive's data rate; Linux asks once). It then asks at most once more per request, never for a
// single sector of a track read again sector by sector, and not once two requests in a row have
// answered the second time what they answered the first, until a request to the drive succeeds.

// --- 06h after a transfer is the track's answer --------------------------------------------------
// Every platform whose BIOS answers 06h (another diskette in the drive): 06h after a read or
// write to the drive has succeeded is the request's answer, asked of the BIOS once, so that the
// run shows the track failed rather than hide that the diskette changed. Before that, 06h is
// the answer to the diskette put in for the run, and may be asked again.

// --- Drives held against other runs --------------------------------------------------------------
// Where several runs may go on at once, a drive's medium is held against other runs as files.h
// says of an image: a write to a medium that another run reads or writes is AAh. (Linux holds a
// drive file that is read by a lock, and a block device only while it writes it, by an exclusive
// claim, which would keep other readers out too. DOS runs one program at a time.)

// --- Other users' planted drive files ------------------------------------------------------------
// Where other users may lay files in a shared folder, a drive file that one of them planted
// there is no medium to write to (80h), as files.h says of an image, nor is a name that leads
// by then to another file than the one read.

// --- The drive's flush ---------------------------------------------------------------------------
// Called by the transfer after the last request to the drive, on the complete and the partial
// end of a copy onto it: every sector reported written is made sure to be on the medium. False
// when a write reported done did not reach it; the run then ends with write() failed instead of
// saying the copy is done.
bool flushDrive(uint16_t drive);

// --- Looked at again during the run -------------------------------------------------------------
// Called by the transfer once, before the request of the disk argument's last track, and so
// before that track's record is written to the image. A platform where another program may make
// a medium live while the run writes it (a loop device set up over a drive file or an image, and
// mounted) looks again during the run, by time rather than by track so that its cost stays small
// beside the copy, and always once after this call before the next write: a drive found live
// answers AAh to that write and every later one, an image found live takes no more bytes
// (files.h), so that the run never ends complete over it. A copy that ends before that track
// (the image ran out) is looked at by flushDrive, false then for a drive found live. Linux looks
// at most once a second; DOS runs one program at a time, and does nothing here.
void lastTrackNext();

// --- The system's buffers ------------------------------------------------------------------------
// Where the system keeps disk sectors of its own that the requests go past (DOS's buffers and
// its view of each drive's layout), every platform keeps them true to the medium: before the
// run's first request, what the system holds unwritten, of any disk, is written; after the last
// write to the drive, at every end of a copy onto it that the program controls, the system lets
// go of its copy of that medium, to be read afresh. Where nothing of the system stands between
// the requests and the medium (Linux), both do nothing. Neither has a result: DOS's function
// 0Dh answers nothing, and the run goes on as it would.
void writeSystemBuffers();
void dropSystemBuffers(uint16_t drive);
