// The image file through the operating system: created or opened once, moved in pieces of a
// track, closed once. A handle is -1 when the file could not be had.
#pragma once

#include <cstdint>

#include "zant.h"

// What an image being written holds, where it is a file and not a device: at every end of the
// run the program controls (the copy complete, given up at the error limit, or stopped by a
// failed write), the bytes written that the file took, the records back to back, and nothing
// past them. Where the system counted bytes written that the file then lost, the file ends
// before them: a cut never makes it longer.
// Before such an end (the program killed, or Ctrl-C) what lies past the bytes written is either
// nothing or what the file held there before, as the platform chooses: emptying the file when
// it is opened, or rewriting it in place.

// Where several runs may go on at once, none writes a file that another reads or writes: a
// file being read is held against writers until the run ends, though others may still read it,
// and a file may be read even while another run writes it. Where other users may lay files in a
// shared folder, a file that one of them planted there is not written. (Linux keeps both, for
// regular files: open file description locks, and the kernel's rules of sticky folders whatever
// the kernel is set to. DOS runs one program at a time, for one user.)

// Opens the file for writing, creating it when it is missing. Refused (-1), before anything in
// it changes, when it is no file an image can be kept in, such as a directory or the medium of
// BIOS drive `drive` itself; since the image is made from that drive, when the file system it
// lies in keeps its data on the drive (nothing is then created); when it is the file standard
// output goes to, whose messages would stand among its records, wherever the system can tell;
// or when another run reads or writes it, or another user planted it.
int createImageFile(const char* name, uint16_t drive);

// Opens an existing file read-only, refused as for a directory, the drive's medium or the file
// standard output goes to (whose messages would be written onto the drive), and held against
// writers for the rest of the run.
int openImageFile(const char* name, uint16_t drive);

// A platform may refuse both as well, the same way and before anything is touched, where
// standard input, output or error is a file on that medium: a system that writes a file's
// sectors and folder entry after the program has let them go (its buffers, the shell's close
// of the log) would write them over the disk just written, or into it while it is read. DOS
// does so; Linux, where a file system on the drive is mounted, refuses the drive's writes
// instead and reads it as it is.

// Moves up to length bytes between the file and the track memory from offset on. Returns
// the bytes moved (0 at the end of the file, or when it takes no more), -1 on failure.
int32_t readImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length);
int32_t writeImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length);

// An image being written that is found live elsewhere during the run (see lastTrackNext in
// interrupt13.h) takes no more bytes, not even a failed track's zeros: that write and every
// later one fails (-1), so that nothing more of the run lands in the file system over it.

// For an image being written, where the run ends early without closing it: the file made to
// hold the bytes written that it took, and nothing past them.
void cutImageFile(int handle);

// Closes the file. An image being written is first made to hold the bytes written that it
// took and nothing past them, and every byte written is made sure to be on its medium. False
// when any of that failed, as a file system may report a lost write only then.
bool closeImageFile(int handle);
