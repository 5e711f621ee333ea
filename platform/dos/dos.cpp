// The MS-DOS services through interrupt 21h, and a few through its multiplex interrupt 2Fh. The
// compiler assumes ES and DS never change, so a service that needs another segment in one of
// them restores it before returning.
#include "dos.h"
#include "far_memory.h"

// Every service calls DOS through callDos in place of int 21h. DOS keeps the 16-bit registers
// only, and a resident program in front of it need not keep even the high halves the compiled
// code holds its values in: callDos keeps each 32-bit register's high half, takes the low half
// DOS answers with, and sets the direction flag and the high half of ESP again. The flags DOS
// returned (the carry) pass unchanged.
asm(".section .text.callDos, \"ax\"\n"
    "callDos:\n\t"
    "pushw %es\n\t"
    "pushw %ds\n\t"
    "pushl %ebp\n\t"
    "pushl %edi\n\t"
    "pushl %esi\n\t"
    "pushl %edx\n\t"
    "pushl %ecx\n\t"
    "pushl %ebx\n\t"
    "pushl %eax\n\t"
    "int $0x21\n\t"
    "movzwl %sp, %esp\n\t"
    "cld\n\t"
    "movw %ax, (%esp)\n\t"
    "popl %eax\n\t"
    "movw %bx, (%esp)\n\t"
    "popl %ebx\n\t"
    "movw %cx, (%esp)\n\t"
    "popl %ecx\n\t"
    "movw %dx, (%esp)\n\t"
    "popl %edx\n\t"
    "popl %esi\n\t"
    "popl %edi\n\t"
    "popl %ebp\n\t"
    "popw %ds\n\t"
    "popw %es\n\t"
    "retl\n\t"
    ".previous");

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
    asm volatile("calll callDos" : "+a"(ax), "=@ccc"(failed) : "c"(0), "d"(name) : "memory");
    handle = ax;
    return !failed;
}

bool dosOpenFile(const char* name, uint8_t access, uint16_t& handle)
{
    uint16_t ax = uint16_t(0x3D00 | access);
    bool failed;
    asm volatile("calll callDos" : "+a"(ax), "=@ccc"(failed) : "d"(name) : "memory");
    handle = ax;
    return !failed;
}

// Functions 3Fh and 40h differ only in AH; DS holds the buffer's segment during the call.
static bool moveThroughHandle(uint16_t ax, uint16_t handle, FarAddress buffer, uint16_t length,
                              uint16_t& moved)
{
    bool failed;
    asm volatile("pushw %%ds\n\t"
                 "mov %w[segment], %%ds\n\t"
                 "calll callDos\n\t"
                 "popw %%ds"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(length), "d"(buffer.offset), [segment] "r"(buffer.segment)
                 : "memory");
    moved = ax;
    return !failed;
}

bool dosReadHandle(uint16_t handle, FarAddress buffer, uint16_t length, uint16_t& moved)
{
    return moveThroughHandle(0x3F00, handle, buffer, length, moved);
}

bool dosWriteHandle(uint16_t handle, FarAddress buffer, uint16_t length, uint16_t& moved)
{
    return moveThroughHandle(0x4000, handle, buffer, length, moved);
}

bool dosCloseHandle(uint16_t handle)
{
    uint16_t ax = 0x3E00;
    bool failed;
    asm volatile("calll callDos" : "+a"(ax), "=@ccc"(failed) : "b"(handle) : "memory");
    return !failed;
}

// CX:DX is the distance to move, DX:AX the position reached.
bool dosMoveToEdge(uint16_t handle, uint8_t origin, uint32_t& position)
{
    uint16_t ax = uint16_t(0x4200 | origin);
    uint16_t dx = 0;
    bool failed;
    asm volatile("calll callDos" : "+a"(ax), "+d"(dx), "=@ccc"(failed) : "b"(handle), "c"(0));
    position = uint32_t(dx) << 16 | ax;
    return !failed;
}

bool dosMoveTo(uint16_t handle, uint32_t position)
{
    uint16_t ax = 0x4200;
    bool failed;
    asm volatile("calll callDos"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(uint16_t(position >> 16)), "d"(uint16_t(position)));
    return !failed;
}

bool dosDeviceInformation(uint16_t handle, uint16_t& information)
{
    uint16_t ax = 0x4400;
    uint16_t dx;
    bool failed;
    asm volatile("calll callDos" : "+a"(ax), "=d"(dx), "=@ccc"(failed) : "b"(handle));
    information = dx;
    return !failed;
}

void dosResetDisks()
{
    uint16_t ax = 0x0D00;
    asm volatile("calll callDos" : "+a"(ax) : : "cc", "memory");
}

uint8_t dosMajorVersion()
{
    uint16_t ax = 0x3000;
    asm volatile("calll callDos" : "+a"(ax) : : "bx", "cx", "cc");
    return uint8_t(ax);
}

// The answer is in ES:BX, which callDos would give back as it was: this one call goes to DOS
// directly, saving what callDos saves and giving every other register up to it.
FarAddress dosListOfLists()
{
    uint32_t ax = 0x5200, bx, segment;
    asm volatile("push %%ebp\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movzwl %%sp, %%esp\n\t"
                 "cld\n\t"
                 "mov %%es, %%cx\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "pop %%ebp"
                 : "+a"(ax), "=b"(bx), "=c"(segment)
                 :
                 : "edx", "esi", "edi", "cc", "memory");
    return FarAddress{uint16_t(segment), uint16_t(bx)};
}

uint8_t dosCharacterInputWithoutEcho()
{
    uint16_t ax = 0x0800;
    asm volatile("calll callDos" : "+a"(ax) : : "cc", "memory");
    return uint8_t(ax);
}

bool dosInputWaiting()
{
    uint16_t ax = 0x0B00;
    asm volatile("calll callDos" : "+a"(ax) : : "cc");
    return uint8_t(ax) != 0;
}

bool dosAllocateMemory(uint16_t paragraphs, uint16_t& segment)
{
    uint16_t ax = 0x4800;
    uint16_t bx = paragraphs;
    bool failed;
    asm volatile("calll callDos" : "+a"(ax), "+b"(bx), "=@ccc"(failed) : : "memory");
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
                 "calll callDos\n\t"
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
                 "calll callDos\n\t"
                 "popw %%es"
                 : "+a"(ax)
                 : [segment] "r"(segment)
                 : "cc", "memory");
}

// Answers every critical error with Fail (3); DOS holds the caller's registers meanwhile.
asm(".section .text.failCriticalError, \"ax\"\n"
    "failCriticalError:\n\t"
    "movb $3, %al\n\t"
    "iretw\n\t"
    ".previous");
extern "C" void failCriticalError();

static FarAddress replacedCriticalError;

void dosFailCriticalErrors()
{
    uint16_t ax = 0x3524, segment, offset;
    asm volatile("pushw %%es\n\t"
                 "calll callDos\n\t"
                 "movw %%es, %w1\n\t"
                 "popw %%es"
                 : "+a"(ax), "=r"(segment), "=b"(offset));
    replacedCriticalError = FarAddress{segment, offset};
    ax = 0x2524;
    asm volatile("calll callDos"
                 : "+a"(ax)
                 : "d"(uint16_t(reinterpret_cast<uintptr_t>(&failCriticalError)))
                 : "memory");
}

void dosRestoreCriticalErrors()
{
    uint16_t ax = 0x2524;
    asm volatile("pushw %%ds\n\t"
                 "mov %w[segment], %%ds\n\t"
                 "calll callDos\n\t"
                 "popw %%ds"
                 : "+a"(ax)
                 : "d"(replacedCriticalError.offset), [segment] "r"(replacedCriticalError.segment)
                 : "memory");
}

uint8_t dosCurrentDrive()
{
    uint16_t ax = 0x1900;
    asm volatile("calll callDos" : "+a"(ax) : : "cc");
    return uint8_t(ax);
}

bool dosLogicalDriveMap(uint8_t drive, uint8_t& letter)
{
    uint16_t ax = 0x440E;
    bool failed;
    asm volatile("calll callDos" : "+a"(ax), "=@ccc"(failed) : "b"(uint16_t(drive)));
    letter = uint8_t(ax);
    return !failed;
}

// The answers are in DS:DI or ES:DI, which callDos would give back as they were: the call goes
// to DOS directly, as function 52h does. The carry is clear and DI is FFFFh before it: a DOS
// that answers nothing (DOSBox to 0803h) leaves both so, and offset FFFFh ends the drive data
// tables.
static bool multiplexAddress(uint16_t function, uint16_t bx, bool inDs, FarAddress& answer)
{
    uint32_t ax = function, b = bx, di = 0xFFFF, ds, es;
    bool failed;
    asm volatile("push %%ebp\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "clc\n\t"
                 "int $0x2f\n\t"
                 "movzwl %%sp, %%esp\n\t"
                 "cld\n\t"
                 "mov %%ds, %%cx\n\t"
                 "mov %%es, %%dx\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "pop %%ebp"
                 : "+a"(ax), "+b"(b), "+D"(di), "=c"(ds), "=d"(es), "=@ccc"(failed)
                 :
                 : "esi", "memory");
    answer = FarAddress{uint16_t(inDs ? ds : es), uint16_t(di)};
    return !failed && uint16_t(di) != 0xFFFF;
}

bool dosDriveDataTables(FarAddress& first)
{
    return multiplexAddress(0x0803, 0, true, first);
}

bool dosSystemFileEntry(uint16_t handle, FarAddress& entry)
{
    FarAddress number;
    return multiplexAddress(0x1220, handle, false, number) &&
           multiplexAddress(0x1216, peekByte(number), false, entry);
}

void dosExit(uint8_t status)
{
    asm volatile("calll callDos" : : "a"(uint16_t(0x4C00 | status)) : "memory");
    __builtin_unreachable();
}
