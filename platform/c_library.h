// The C library the shared layers call, and no more of it: every platform provides these with
// their standard meaning, from its C library or from a runtime of its own, whose <cstdio>,
// <cstdlib> and <cstring> then declare them by including this header.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint8_t, uint16_t, int32_t, uint32_t, uintptr_t

extern "C" {

// The conversions %u, %X and %s, the numbers with a width and a precision; each "\n" leaves
// as the system ends a line. Each call's text is handed to the system as it returns, in one
// call, wherever standard output goes (see console.h).
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Standard output flushed, the process ended with the low byte of status, an ExitStatus.
[[noreturn]] void exit(int status);

size_t strlen(const char* text);
char* strchr(const char* text, int c);
void* memcpy(void* to, const void* from, size_t count);

} // extern "C"

// The program's entry, defined by the main routine: the platform starts it as a hosted C++
// program, argv[1] to argv[argc - 1] the words of its command line, and ends it with exit of
// what it returns.
int main(int argc, char** argv);
