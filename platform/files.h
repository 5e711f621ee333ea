// The image file through the operating system: created or opened once, after the operator's
// Enter, moved in pieces of a track, closed once. A handle is 0 or more, -1 when the file could
// not be had.
#pragma once

#include <cstdint>

#include "zant.h"

// --- The upper-cased name finds its file ---------------------------------------------------------
// The name is the image name as the command line left it: ".IMG" appended where it had no '.',
// a to z upper-cased, at most 79 characters. Every platform finds by it, as DOS would, an
// existing file whatever the case of its letters, and never one of two it could name. DOS
// ignores the case itself, and takes only a name whose every part DOS keeps as written (8.3,
// no wildcard), since it would cut a longer part to another file's name: any other name is an
// image that cannot be had (-1). Linux takes each part of the path as spelt where it exists,
// else the one entry of its folder that upper-cases to it; where several do, or the folder
// cannot be listed, the name is ambiguous (-1); a part that matches nothing keeps its spelling,
// so that a new file is made in upper case.

// --- What may be an image ------------------------------------------------------------------------
// Every platform refuses (-1) a directory, and the medium of BIOS drive `drive` itself under
// any of its names. Which devices may be an image is each platform's choice: Linux takes
// regular files, block devices (claimed exclusively when written), character devices and
// FIFOs, and refuses sockets; DOS refuses every device (NUL, CON, PRN and the others, under any
// extension and in any folder).

// --- Standard output is never the image ----------------------------------------------------------
// Every platform refuses (-1) the file standard output goes to, written or read, wherever the
// system can tell: written, it would hold the run's messages among its records; read, they would be
// written onto the drive. A character device, which keeps nothing of them, is no such file. (DOS
// tells by its system file table, where it gives one; DOSBox cannot tell.)

// --- Never on the disk copied --------------------------------------------------------------------
// Every platform refuses (-1), wherever it can tell, an image in a file system that keeps its
// data on the drive's medium: written, it would change what it images; read, it would be
// overwritten as it is read. DOS takes a file to lie on the drive of its letter (the current
// drive for a name without one) and refuses both. Linux refuses the image written (nothing is
// then created); for the image read it leaves the refusal to the drive, whose writes are
// refused while a file system on it is mounted (AAh).

// --- The standard handles on the disk copied -----------------------------------------------------
// A platform may refuse the image as well, written or read, the same way and before anything is
// touched, where standard input, output or error is a file on the drive's medium: a system that
// writes a file's sectors and folder entry after the program has let them go (its buffers, the
// shell's close of the log) would write them over the disk just written, or into it while it is
// read. DOS does so. Linux refuses the image only where standard output is the drive's medium
// itself (its file, or a device over its bytes), where the program's own lines would land among
// the tracks; where a file system on the drive is mounted, it refuses the drive's writes instead
// (AAh) and reads it as it is.

// --- Checked before anything changes -------------------------------------------------------------
// Every platform makes each check before anything in the file changes: an existing image is
// emptied, or rewritten, only once it has passed them all, and a file the run created and then
// refused is removed again (unless another run holds it by then).

// --- Held against other runs ---------------------------------------------------------------------
// Where several runs may go on at once, none writes a file that another reads or writes: a file
// being read is held against writers until the run ends, though others may still read it, and a
// file may be read even while another run writes it. An image to be written is refused (-1) while
// another run reads or writes it. (Linux keeps it for regular files, by open file description
// locks. DOS runs one program at a time.)

// --- Nothing written that is live elsewhere ------------------------------------------------------
// Where other programs may use a file's bytes while the run writes it, an existing image whose
// bytes are live elsewhere (a block device over some of them mounted, held or claimed, as a
// loop device with a file system on it is) is refused (-1) before anything in it changes, as a
// drive's medium is (interrupt13.h, AAh); an image found live during the run takes no more bytes
// (below). (Linux tells it as for a drive. DOS runs one program at a time.)

// --- Other users' planted files ------------------------------------------------------------------
// Where other users may lay files in a shared folder, a file that one of them planted there is
// not written (-1), nor is a symbolic link of theirs followed. (Linux keeps the kernel's rules
// of sticky folders, fs.protected_*, whatever the kernel is set to. DOS has one user.)

// Opens the file for writing, creating it when it is missing; refused (-1) as said above.
int createImageFile(const char* name, uint16_t drive);

// Opens an existing file read-only, held against writers for the rest of the run; refused (-1)
// as said above.
int openImageFile(const char* name, uint16_t drive);

// --- Moving a record -----------------------------------------------------------------------------
// Each moves up to length bytes between the file and the track memory from offset on, within the
// track buffer, and returns the bytes moved, or -1 on failure. A call the system interrupts
// (EINTR) is asked again inside, never -1. A read may move fewer bytes than asked (a pipe), and
// returns 0 only at the end of the file. A write that stores fewer than asked (a full drive)
// returns what it stored, or -1 after storing it; the transfer asks again for the rest, and a
// write that stores nothing, 0 or -1, fails the image (write() failed).
int32_t readImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length);
int32_t writeImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length);

// --- Signals on a write are a failed write -------------------------------------------------------
// Every platform: a signal the system raises for a write of the image (a FIFO whose reader has
// gone, the file size limit) is a failed write, -1, after what it stored, never the end of the
// program. (Linux ignores SIGPIPE for a FIFO image and SIGXFSZ for every image written.)

// --- An image found live takes no more bytes -----------------------------------------------------
// An image being written that is found live elsewhere during the run (see "Looked at again
// during the run" in interrupt13.h) takes no more bytes, not even a failed track's zeros: that
// write and every later one fails (-1), so that nothing more of the run lands in the file system
// over it.

// --- What an image being written holds -----------------------------------------------------------
// Where it is a file and not a device: at every end of the run the program controls (the copy
// complete, given up at the error limit, or stopped by a failed write), the bytes written that
// the file took, the records back to back, and nothing past them. Where the system counted bytes
// written that the file then lost, the file ends before them: a cut never makes it longer.
// Before such an end (the program killed, or Ctrl-C) what lies past the bytes written is either
// nothing or what the file held there before, as the platform chooses: emptying the file when
// it is opened (Linux), or rewriting it in place (DOS).

// For an image being written, where the run ends early without closing it: the file made to
// hold the bytes written that it took, and nothing past them.
void cutImageFile(int handle);

// Closes the file. An image being written is first made to hold the bytes written that it
// took and nothing past them, and every byte written is made sure to be on its medium. False
// when any of that failed, as a file system may report a lost write only then. A file that
// keeps nothing (a FIFO, a character device such as /dev/null) has nothing to settle: only its
// close itself can fail, never a settle the system cannot make of it (EINVAL). For an image
// read, the transfer does not look at the answer.
bool closeImageFile(int handle);
