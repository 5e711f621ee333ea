// The C library the program needs, and no more of it: every platform provides these with their
// standard meaning, from its C library or from a runtime of its own. The shared layers include
// the standard headers <cstdio>, <cstdlib> and <cstring>, never this one: a runtime of its own
// declares these in them by including this header (as platform/dos/include/ does).
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint8_t, uint16_t, int32_t, uint32_t, uintptr_t

extern "C" {

// --- What the shared layers call -----------------------------------------------------------------

// The conversions %u, %X and %s, the numbers with a width and a precision; each "\n" leaves as
// the system ends a line (DOS: CR LF). When its text is handed to the system: console.h.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Standard output flushed, the process ended with the low byte of status, an ExitStatus.
[[noreturn]] void exit(int status);

size_t strlen(const char* text);
char* strchr(const char* text, int c);
void* memcpy(void* to, const void* from, size_t count);

// --- What the compiler calls ---------------------------------------------------------------------
// Beside the calls written in the source, the compiler may itself call memset and memcpy, to
// zero a structure (DiskRequest request{}) or to copy one, and by GCC's rule for freestanding
// code memmove and memcmp as well. A runtime of its own defines the ones its objects name (the
// link fails without them, never the run), and is compiled so that its own loops are not turned
// into calls of them (DOS: -fno-tree-loop-distribute-patterns).
void* memset(void* to, int value, size_t count);

} // extern "C"

// The program's entry, defined by the main routine: the platform starts it as a hosted C++
// program, argv[1] to argv[argc - 1] the words of its command line, and ends it with exit of
// what it returns. What a platform does before it (DOS's processor and memory checks, its
// critical-error handler) reads no setting and opens nothing.
int main(int argc, char** argv);
