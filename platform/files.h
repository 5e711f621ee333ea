// The image file through the operating system: created or opened once, moved in pieces of a
// track, closed once. A handle is -1 when the file could not be had.
#pragma once

#include <cstdint>

#include "zant.h"

// Creates the file, or empties an existing one, for writing. Refused (-1) when it is no file
// an image can be kept in, such as a directory or the medium of BIOS drive `drive` itself.
int createImageFile(const char* name, uint16_t drive);

// Opens an existing file read-only, under the same refusals.
int openImageFile(const char* name, uint16_t drive);

// Moves up to length bytes between the file and the track memory from offset on. Returns
// the bytes moved (0 at the end of the file, or when it takes no more), -1 on failure.
int32_t readImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length);
int32_t writeImageFile(int handle, TrackMemory memory, uint16_t offset, uint16_t length);

// False when closing reported failure, as a file system may do for a lost write.
bool closeImageFile(int handle);
