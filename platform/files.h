// The image file through the operating system: created or opened once, moved in pieces of a
// track, closed once. A handle is -1 when the file could not be had.
#pragma once

#include <cstdint>

#include "zant.h"

// What an image being written holds, where it is a file and not a device: at every end of the
// run the program controls (the copy complete, given up at the error limit, or stopped by a
// failed write), exactly the bytes written, the records back to back, and nothing past them.
// Before such an end (the program killed, or Ctrl-C) what lies past the bytes written is either
// nothing or what the file held there before, as the platform chooses: emptying the file when
// it is opened, or rewriting it in place.

// Opens the file for writing, creating it when it is missing. Refused (-1) when it is no file
// an image can be kept in, such as a directory or the medium of BIOS drive `drive` itself, and,
// since the image is made from that drive, when the file system it lies in keeps its data on
// the drive: nothing is then created.
int createImageFile(const char* name, uint16_t drive);

// Opens an existing file read-only, under the same refusals.
int openImageFile(const char* name, uint16_t drive);

// Moves up to length bytes between the file and the track memory from offset on. Returns
// the bytes moved (0 at the end of the file, or when it takes no more), -1 on failure.
int32_t readImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length);
int32_t writeImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length);

// For an image being written, where the run ends early without closing it: the file made to
// hold the bytes written and nothing past them.
void cutImageFile(int handle);

// Closes the file. An image being written is first made to hold the bytes written and nothing
// past them, and every byte written is made sure to be on its medium. False when any of that
// failed, as a file system may report a lost write only then.
bool closeImageFile(int handle);
