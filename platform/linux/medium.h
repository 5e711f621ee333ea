// What the disk-services stand-in knows of one drive's medium, and the helpers that find it.
#pragma once

#include <cstdint>

// Cylinders, heads and sectors per track of a medium; all zero when it has none.
struct MediumGeometry {
    uint16_t cylinders;
    uint16_t heads;
    uint16_t sectors;
};

struct Medium {
    bool readable;       // readFd is open
    bool writable;       // writeFd is open
    bool blockDevice;
    bool readDirect;     // readFd bypasses the page cache
    bool writeDirect;    // writeFd bypasses the page cache
    int readFd;
    int writeFd;
    uint64_t bytes;
    MediumGeometry geometry;
};

// The file or device behind BIOS drive `drive`, written into path; false if the drive has none.
bool drivePath(unsigned drive, char* path, unsigned pathSize);

// Opens the medium once for reading (and learns its size and geometry); a BIOS status.
uint8_t openForReading(unsigned drive, Medium& medium);

// Opens the medium a second time, for reading and writing; a BIOS status.
uint8_t openForWriting(unsigned drive, Medium& medium);

// The geometry rules: the drive's variable, the floppy driver, the diskette table or translation.
MediumGeometry mediumGeometry(unsigned drive, int fd, bool blockDevice, uint64_t bytes);
bool parseGeometry(const char* text, MediumGeometry& geometry);
MediumGeometry disketteGeometry(uint64_t bytes);
MediumGeometry translatedGeometry(uint64_t sectors);
