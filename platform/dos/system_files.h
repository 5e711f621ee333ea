// Whether two handles are one file, as DOS's system file table tells it.
#pragma once

#include <cstdint>

// True when both handles are open on one file of a disk; false where they are not, or where
// DOS cannot tell.
bool isOneFile(uint16_t first, uint16_t second);
