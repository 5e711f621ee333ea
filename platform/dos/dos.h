// The MS-DOS services the platform uses (interrupts 21h and 2Fh), one small function each.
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

// The handles DOS opens for every program: standard input, output and error.
constexpr uint16_t StandardInput = 0;
constexpr uint16_t StandardOutput = 1;
constexpr uint16_t StandardError = 2;

// Function 3Ch; false when DOS refuses, else the handle.
bool dosCreateFile(const char* name, uint16_t& handle);

// Function 3Dh with the access mode in AL. False when DOS refuses: handle is then DOS's error
// code, such as DosFileNotFound.
constexpr uint8_t OpenForReading = 0;
constexpr uint8_t OpenForWriting = 1;
constexpr uint16_t DosFileNotFound = 2;
bool dosOpenFile(const char* name, uint8_t access, uint16_t& handle);

// Functions 3Fh and 40h; false when DOS reports an error, else the bytes moved. A write of 0
// bytes cuts the file at its position.
bool dosReadHandle(uint16_t handle, FarAddress buffer, uint16_t length, uint16_t& moved);
bool dosWriteHandle(uint16_t handle, FarAddress buffer, uint16_t length, uint16_t& moved);

// Function 3Eh.
bool dosCloseHandle(uint16_t handle);

// Function 42h by no bytes from the start (0) or from the end (2): moves there, and tells
// where that is.
constexpr uint8_t FromStart = 0;
constexpr uint8_t FromEnd = 2;
bool dosMoveToEdge(uint16_t handle, uint8_t origin, uint32_t& position);
// Function 42h from the start: moves to position.
bool dosMoveTo(uint16_t handle, uint32_t position);

// Function 4400h: the device information word of a handle; false for a handle not open.
bool dosDeviceInformation(uint16_t handle, uint16_t& information);
constexpr uint16_t DeviceIsCharacterDevice = 0x0080;
constexpr uint16_t FileDrive = 0x003F;  // of a file: its drive, 0 for A:
constexpr uint16_t DeviceIsConsoleInput = 0x0001;

// Function 0Dh: every disk sector DOS holds unwritten is written, and its buffers are let go.
void dosResetDisks();

// Function 30h: the major version number of DOS.
uint8_t dosMajorVersion();

// Function 52h: DOS's list of lists, whose first field is the far address of the first drive
// parameter block.
FarAddress dosListOfLists();

// Function 08h: one character from standard input, no echo; Ctrl-C stays the system's.
uint8_t dosCharacterInputWithoutEcho();

// Function 0Bh: whether a character is waiting at standard input.
bool dosInputWaiting();

// Functions 48h, 4Ah and 49h, in paragraphs of 16 bytes.
bool dosAllocateMemory(uint16_t paragraphs, uint16_t& segment);
bool dosResizeMemory(uint16_t segment, uint16_t paragraphs);
void dosReleaseMemory(uint16_t segment);

// Functions 35h and 25h for interrupt 24h. DOS's own critical-error handler would ask the
// operator to abort, retry, ignore or fail, in the middle of a run; while the program's is in
// place every such error is answered Fail, so the DOS call that met it fails. The handler it
// replaced is put back by dosRestoreCriticalErrors.
void dosFailCriticalErrors();
void dosRestoreCriticalErrors();

// Function 19h: the current drive, 0 for A:.
uint8_t dosCurrentDrive();

// Function 440Eh: for a drive (1 for A:), 0 when it has a drive of its own, else the letter
// (1 for A:) DOS has the drive it shares with other letters answer to now.
bool dosLogicalDriveMap(uint8_t drive, uint8_t& letter);

// Interrupt 2Fh, function 0803h (DOS 4 on): the far address of the first of the drive data
// tables of DOS's own disk driver; false where DOS keeps none.
bool dosDriveDataTables(FarAddress& first);

// Interrupt 2Fh, function 1220h: the handle's byte in the program's job file table, the
// number of its entry in DOS's system file table; then function 1216h: the far address of that
// entry. False where DOS refuses either.
bool dosSystemFileEntry(uint16_t handle, FarAddress& entry);

// Function 4Ch.
[[noreturn]] void dosExit(uint8_t status);
