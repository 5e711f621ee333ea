// The geometry of a drive's medium, found as a PC BIOS would find it.
#include <linux/fd.h>
#include <sys/ioctl.h>

#include "bios.h"
#include "drive_settings.h"
#include "geometry.h"
#include "zant.h"

// Works out cylinders, heads and sectors per track from a setting's text, the floppy driver or the
// medium's size. mediumGeometry picks the source and calls the other functions, which keep no
// state between calls. An all-zero result stands for no geometry.
static bool readGeometryNumber(const char*& p, uint16_t& value)
{
    uint32_t number = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
        number = number * 10 + uint32_t(*p++ - '0');
        // Tested after each digit, so a long run of digits is refused before the 32-bit number can
        // wrap.
        if (number > 65535)
            return false;
    }
    value = uint16_t(number);
    return p != start && number != 0;
}

bool parseGeometry(const char* text, MediumGeometry& geometry)
{
    // Filled locally because readGeometryNumber stores a zero before refusing it; the caller's
    // geometry changes only on full success.
    MediumGeometry g{};
    const char* p = text;
    // The chain stops at the first mismatch, so p never steps beyond the terminator: "80:2" fails
    // at the second colon.
    if (!readGeometryNumber(p, g.cylinders) || *p++ != ':' || !readGeometryNumber(p, g.heads) ||
        *p++ != ':' || !readGeometryNumber(p, g.sectors) || *p != '\0')
        return false;
    geometry = g;
    return true;
}

MediumGeometry disketteGeometry(uint64_t bytes)
{
    static const struct {
        uint64_t bytes;
        MediumGeometry geometry;
    } diskettes[] = {
        {163840, {40, 1, 8}},   {184320, {40, 1, 9}},   {327680, {40, 2, 8}},
        {368640, {40, 2, 9}},   {737280, {80, 2, 9}},   {1228800, {80, 2, 15}},
        {1474560, {80, 2, 18}}, {1720320, {80, 2, 21}}, {1763328, {82, 2, 21}},
        {2949120, {80, 2, 36}},
    };
    for (const auto& diskette : diskettes)
        if (diskette.bytes == bytes)
            return diskette.geometry;
    return MediumGeometry{};
}

// The usual LBA-assisted translation: 63 sectors, and the fewest heads of 16, 32, 64, 128 and
// 255 that keep the cylinders within 1024; a disk too large even for 255 is cut to 1024.
MediumGeometry translatedGeometry(uint64_t sectors)
{
    const uint64_t perTrack = 63;
    const uint16_t headCounts[] = {16, 32, 64, 128, 255};
    uint64_t tracks = sectors / perTrack;
    uint16_t heads = 255;
    for (uint16_t count : headCounts) {
        // For 4194304 sectors there are 66576 tracks: 64 heads would need 1040 cylinders, so 128
        // are taken, giving 520.
        if (tracks / count <= 1024) {
            heads = count;
            break;
        }
    }
    uint64_t cylinders = tracks / heads;
    if (cylinders > 1024)
        cylinders = 1024;
    // Fewer than 16 * 63 = 1008 sectors do not fill one cylinder.
    if (cylinders == 0)
        return MediumGeometry{};
    return MediumGeometry{uint16_t(cylinders), heads, 63};
}

static bool floppyGeometry(int fd, MediumGeometry& geometry)
{
    floppy_struct parameters{};
    if (ioctl(fd, FDGETPRM, &parameters) != 0)
        return false;
    // The driver's fields are wider than 16 bits, so larger values are refused rather than cut by
    // the casts below.
    if (parameters.track == 0 || parameters.head == 0 || parameters.sect == 0 ||
        parameters.track > 65535 || parameters.head > 65535 || parameters.sect > 65535)
        return false;
    geometry = MediumGeometry{uint16_t(parameters.track), uint16_t(parameters.head),
                              uint16_t(parameters.sect)};
    return true;
}

MediumGeometry mediumGeometry(unsigned drive, int fd, bool blockDevice, uint64_t bytes)
{
    if (const char* text = driveSetting(drive, "_GEOMETRY")) {
        MediumGeometry geometry{};
        // A malformed setting yields the all-zero geometry; the medium is not consulted instead.
        parseGeometry(text, geometry);
        return geometry;
    }
    MediumGeometry geometry{};
    if (blockDevice && floppyGeometry(fd, geometry))
        return geometry;
    if (drive < FirstHardDisk)
        return disketteGeometry(bytes);
    return translatedGeometry(bytes / SectorSize);
}
