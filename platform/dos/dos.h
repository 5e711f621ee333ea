// The MS-DOS services the platform uses (interrupt 21h), one small function each.
#pragma once

#include <cstdint>

// A far address: segment and offset as the processor forms it.
struct FarAddress {
    uint16_t segment;
    uint16_t offset;
};

// The program's own segment: a near pointer p is the far address dataSegment():p.
uint16_t dataSegment();
inline FarAddress nearAddress(const void* p)
{
    return FarAddress{dataSegment(), uint16_t(reinterpret_cast<uintptr_t>(p))};
}

// Functions 3Ch and 3Dh (read-only); false when DOS refuses, else the handle.
bool dosCreateFile(const char* name, uint16_t& handle);
bool dosOpenFileForReading(const char* name, uint16_t& handle);

// Functions 3Fh and 40h; false when DOS reports an error, else the bytes moved.
bool dosReadHandle(uint16_t handle, FarAddress buffer, uint16_t length, uint16_t& moved);
bool dosWriteHandle(uint16_t handle, FarAddress buffer, uint16_t length, uint16_t& moved);

// Function 3Eh.
bool dosCloseHandle(uint16_t handle);

// Function 4400h: the device information word of a handle.
bool dosDeviceInformation(uint16_t handle, uint16_t& information);
constexpr uint16_t DeviceIsCharacterDevice = 0x0080;
constexpr uint16_t DeviceIsConsoleInput = 0x0001;
constexpr uint16_t DeviceIsConsoleOutput = 0x0002;

// Function 08h: one character from standard input, no echo; Ctrl-C stays the system's.
uint8_t dosCharacterInputWithoutEcho();

// Functions 48h, 4Ah and 49h, in paragraphs of 16 bytes.
bool dosAllocateMemory(uint16_t paragraphs, uint16_t& segment);
bool dosResizeMemory(uint16_t segment, uint16_t paragraphs);
void dosReleaseMemory(uint16_t segment);

// Function 4Ch.
[[noreturn]] void dosExit(uint8_t status);
