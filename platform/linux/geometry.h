// The geometry of a drive's medium, found as a PC BIOS would find it.
#pragma once

#include <cstdint>

// Cylinders, heads and sectors per track of a medium; all zero when it has none.
struct MediumGeometry {
    uint16_t cylinders;
    uint16_t heads;
    uint16_t sectors;
};

// In this order: the drive's ZANT_DRIVE_<n>_GEOMETRY, the floppy driver's parameters, the
// diskette table for a diskette drive, the translation of its size for a hard disk.
MediumGeometry mediumGeometry(unsigned drive, int fd, bool blockDevice, uint64_t bytes);

// Three non-zero decimal numbers cylinders:heads:sectors; false, leaving geometry, otherwise.
bool parseGeometry(const char* text, MediumGeometry& geometry);

// The standard diskette of that many bytes; none for any other size.
MediumGeometry disketteGeometry(uint64_t bytes);

// The usual LBA-assisted translation of a hard disk of that many sectors.
MediumGeometry translatedGeometry(uint64_t sectors);
