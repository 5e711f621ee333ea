// Which BIOS drive a DOS drive letter lies on, as far as DOS can tell.
#pragma once

#include <cstdint>

// DOS's letters, and so its tables of them, are no more than 32.
constexpr unsigned MostDriveLetters = 32;

// True when DOS has letter (0 for A:) on the medium of BIOS drive `drive`; false where it is
// another drive's, or where DOS cannot tell.
bool isLetterOnDrive(uint8_t letter, uint16_t drive);
