// The MS-DOS services through interrupt 21h. The compiler assumes ES and DS never change,
// so a service that needs another segment in one of them restores it before returning.
#include "dos.h"

uint16_t dataSegment()
{
    uint16_t segment;
    asm("mov %%ds, %0" : "=r"(segment));
    return segment;
}

bool dosCreateFile(const char* name, uint16_t& handle)
{
    uint16_t ax = 0x3C00;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "c"(0), "d"(name) : "memory");
    handle = ax;
    return !failed;
}

bool dosOpenFileForReading(const char* name, uint16_t& handle)
{
    uint16_t ax = 0x3D00;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "d"(name) : "memory");
    handle = ax;
    return !failed;
}

bool dosReadHandle(uint16_t handle, FarAddress buffer, uint16_t length, uint16_t& moved)
{
    uint16_t ax = 0x3F00;
    bool failed;
    asm volatile("pushw %%ds\n\t"
                 "mov %w[segment], %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(length), "d"(buffer.offset), [segment] "r"(buffer.segment)
                 : "memory");
    moved = ax;
    return !failed;
}

bool dosWriteHandle(uint16_t handle, FarAddress buffer, uint16_t length, uint16_t& moved)
{
    uint16_t ax = 0x4000;
    bool failed;
    asm volatile("pushw %%ds\n\t"
                 "mov %w[segment], %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(length), "d"(buffer.offset), [segment] "r"(buffer.segment)
                 : "memory");
    moved = ax;
    return !failed;
}

bool dosCloseHandle(uint16_t handle)
{
    uint16_t ax = 0x3E00;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "b"(handle) : "memory");
    return !failed;
}

bool dosDeviceInformation(uint16_t handle, uint16_t& information)
{
    uint16_t ax = 0x4400;
    uint16_t dx;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=d"(dx), "=@ccc"(failed) : "b"(handle));
    information = dx;
    return !failed;
}

uint8_t dosCharacterInputWithoutEcho()
{
    uint16_t ax = 0x0800;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
    return uint8_t(ax);
}

bool dosAllocateMemory(uint16_t paragraphs, uint16_t& segment)
{
    uint16_t ax = 0x4800;
    uint16_t bx = paragraphs;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "=@ccc"(failed) : : "memory");
    segment = ax;
    return !failed;
}

bool dosResizeMemory(uint16_t segment, uint16_t paragraphs)
{
    uint16_t ax = 0x4A00;
    uint16_t bx = paragraphs;
    bool failed;
    asm volatile("pushw %%es\n\t"
                 "mov %w[segment], %%es\n\t"
                 "int $0x21\n\t"
                 "popw %%es"
                 : "+a"(ax), "+b"(bx), "=@ccc"(failed)
                 : [segment] "r"(segment)
                 : "memory");
    return !failed;
}

void dosReleaseMemory(uint16_t segment)
{
    uint16_t ax = 0x4900;
    asm volatile("pushw %%es\n\t"
                 "mov %w[segment], %%es\n\t"
                 "int $0x21\n\t"
                 "popw %%es"
                 : "+a"(ax)
                 : [segment] "r"(segment)
                 : "cc", "memory");
}

void dosExit(uint8_t status)
{
    asm volatile("int $0x21" : : "a"(uint16_t(0x4C00 | status)) : "memory");
    __builtin_unreachable();
}
