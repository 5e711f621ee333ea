// The DOS runtime: standard output as DOS text, printf, exit and the string routines.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos.h"

namespace {

// Every message the program prints fits, a line of the longest image name included.
constexpr uint16_t OutputBufferSize = 128;
// The five standard handles come before the program's own; DOS gives a program 20.
constexpr uint16_t FirstOwnHandle = 5;
constexpr uint16_t HandleTableSize = 20;

char outputBuffer[OutputBufferSize];
uint16_t outputCount;
int charactersPrinted;

// What DOS does not take (a full disk behind a redirection) cannot be reported anywhere.
void flushOutput()
{
    uint16_t written;
    if (outputCount != 0)
        dosWriteHandle(StandardOutput, nearAddress(outputBuffer), outputCount, written);
    outputCount = 0;
}

void putByte(char c)
{
    if (outputCount == OutputBufferSize)
        flushOutput();
    outputBuffer[outputCount++] = c;
}

// Standard output is a text stream: a line end leaves as carriage return and line feed.
void putChar(char c)
{
    ++charactersPrinted;
    if (c == '\n')
        putByte('\r');
    putByte(c);
}

void putPadding(int count)
{
    for (; count > 0; --count)
        putChar(' ');
}

void putText(const char* text)
{
    while (*text)
        putChar(*text++);
}

// Digits of value in base 10 or 16 (upper case), at least minimumDigits of them, right-aligned
// in width.
void putNumber(uint32_t value, unsigned base, int width, int minimumDigits)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[value % base];
        value /= base;
    } while (value != 0);
    while (count < minimumDigits && count < int(sizeof digits))
        digits[count++] = '0';
    putPadding(width - count);
    while (count > 0)
        putChar(digits[--count]);
}

int readDecimal(const char*& p)
{
    int value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + (*p++ - '0');
    return value;
}

} // namespace

// Each call's text is handed to DOS as it returns, in one call wherever output goes: a log in a
// file holds every line printed, even when Ctrl-C ends the program at the next.
int printf(const char* format, ...)
{
    __builtin_va_list arguments;
    __builtin_va_start(arguments, format);
    charactersPrinted = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            putChar(*p);
            continue;
        }
        ++p;
        int width = readDecimal(p);
        int precision = 1;
        if (*p == '.') {
            ++p;
            precision = readDecimal(p);
        }
        switch (*p) {
        case 'u':
            putNumber(__builtin_va_arg(arguments, unsigned), 10, width, precision);
            break;
        case 'X':
            putNumber(__builtin_va_arg(arguments, unsigned), 16, width, precision);
            break;
        case 's':
            putText(__builtin_va_arg(arguments, const char*));
            break;
        case '\0':
            --p;
            break;
        default:
            putChar(*p);
            break;
        }
    }
    __builtin_va_end(arguments);
    flushOutput();
    return charactersPrinted;
}

// DOS closes a program's files at its end only after it has put back the critical-error
// handler the program replaced, so an error in writing what an image's close leaves (its
// folder entry, its FAT) would bring up DOS's prompt: they are closed here, under ours. A
// handle that is not open is refused.
void exit(int status)
{
    for (uint16_t handle = FirstOwnHandle; handle < HandleTableSize; ++handle)
        dosCloseHandle(handle);
    dosRestoreCriticalErrors();
    dosExit(uint8_t(status));
}

size_t strlen(const char* text)
{
    const char* end = text;
    while (*end)
        ++end;
    return size_t(end - text);
}

char* strchr(const char* text, int c)
{
    for (;; ++text) {
        if (*text == char(c))
            return const_cast<char*>(text);
        if (*text == '\0')
            return nullptr;
    }
}

void* memcpy(void* to, const void* from, size_t count)
{
    auto* t = static_cast<unsigned char*>(to);
    auto* f = static_cast<const unsigned char*>(from);
    while (count--)
        *t++ = *f++;
    return to;
}

void* memset(void* to, int value, size_t count)
{
    auto* t = static_cast<unsigned char*>(to);
    while (count--)
        *t++ = static_cast<unsigned char>(value);
    return to;
}
