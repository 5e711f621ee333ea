// The PC BIOS disk services as the program and every platform know them: the services asked
// for, the statuses answered, and the ranges the registers of a request can hold.
#pragma once

#include <cstdint>

// The service of a request, in AH.
enum DiskService : uint8_t {
    ReadSectors = 0x02,
    WriteSectors = 0x03,
    VerifySectors = 0x04,
};

// The status of a request, in AH of the answer: 0 for success, else why the request failed.
enum BiosStatus : uint8_t {
    StatusOk = 0x00,
    StatusBadRequest = 0x01,      // outside the registers' ranges, or an unknown service
    StatusWriteProtected = 0x03,
    StatusMediaChanged = 0x06,    // another diskette put into the drive since its last request
    StatusSectorNotFound = 0x04,  // a sector, head or cylinder the medium does not have
    StatusNoGeometry = 0x0C,      // the medium's geometry is not known
    StatusReadError = 0x10,
    StatusWriteError = 0x20,
    StatusNotReady = 0x80,        // no drive, no medium, or no answer in time
    StatusInUse = 0xAA,           // a hard disk not ready, or a drive in use elsewhere
};

// What the registers of a request hold: DL a drive, DH a head, CH and two bits of CL a
// cylinder, six bits of CL a sector from 1, AL a count.
constexpr uint16_t LastDrive = 255;
constexpr uint16_t LastHead = 255;
constexpr uint16_t LastCylinder = 1023;
constexpr uint16_t LastSector = 63;
constexpr uint16_t LastCount = 255;

// Drives from 80h up are hard disks, those below diskette drives.
constexpr uint16_t FirstHardDisk = 0x80;

// CX of a request: CH the low eight bits of the cylinder, CL its two high bits in bits 6 and 7
// and the sector in bits 0 to 5.
inline uint16_t cylinderAndSector(uint16_t cylinder, uint16_t sector)
{
    return uint16_t((cylinder & 0xFF) << 8 | ((cylinder >> 8) & 0x03) << 6 | (sector & 0x3F));
}
inline uint16_t cylinderOf(uint16_t cx) { return uint16_t(cx >> 8 | (cx & 0xC0) << 2); }
inline uint8_t sectorOf(uint16_t cx) { return uint8_t(cx & 0x3F); }
