// The PC BIOS disk services on Linux: read, write and verify sectors of a drive's medium.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "interrupt13.h"
#include "medium.h"
#include "track_address.h"

namespace {

constexpr unsigned SectorBytes = 512;
constexpr unsigned MaxSectors = 255;
constexpr uintptr_t DirectAlignment = 4096;

enum : uint8_t {
    StatusOk = 0x00,
    StatusBadRequest = 0x01,
    StatusWriteProtected = 0x03,
    StatusSectorNotFound = 0x04,
    StatusNoGeometry = 0x0C,
    StatusReadError = 0x10,
    StatusWriteError = 0x20,
};

struct Request {
    uint8_t service;
    uint8_t count;
    uint16_t cylinder;
    uint8_t sector;
    uint8_t head;
    uint8_t drive;
    uint8_t* buffer;
};

Medium media[256];

// For direct I/O when the caller's buffer is not aligned, and for verifies.
alignas(DirectAlignment) uint8_t bounce[MaxSectors * SectorBytes];

Request decode(const BiosRegisters& registers)
{
    Request request;
    request.service = uint8_t(registers.ax >> 8);
    request.count = uint8_t(registers.ax);
    request.cylinder = uint16_t(registers.cx >> 8 | (registers.cx & 0xC0) << 2);
    request.sector = uint8_t(registers.cx & 0x3F);
    request.head = uint8_t(registers.dx >> 8);
    request.drive = uint8_t(registers.dx);
    request.buffer = trackAddress(registers.buffer);
    return request;
}

bool aligned(const void* address)
{
    return reinterpret_cast<uintptr_t>(address) % DirectAlignment == 0;
}

// Reads length bytes at offset; a BIOS status.
uint8_t readAt(const Medium& medium, uint8_t* to, size_t length, uint64_t offset)
{
    uint8_t* target = medium.readDirect && !aligned(to) ? bounce : to;
    size_t done = 0;
    while (done < length) {
        ssize_t got = pread(medium.readFd, target + done, length - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return StatusReadError;
        if (got == 0)
            return StatusSectorNotFound;
        done += size_t(got);
    }
    if (target != to)
        memcpy(to, target, length);
    return StatusOk;
}

uint8_t writeStatus(int error)
{
    return error == EROFS || error == EACCES || error == EPERM ? StatusWriteProtected
                                                               : StatusWriteError;
}

uint8_t writeAt(const Medium& medium, const uint8_t* from, size_t length, uint64_t offset)
{
    const uint8_t* source = from;
    if (medium.writeDirect && !aligned(from)) {
        memcpy(bounce, from, length);
        source = bounce;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t put = pwrite(medium.writeFd, source + done, length - done, off_t(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return writeStatus(errno);
        if (put == 0)
            return StatusWriteError;
        done += size_t(put);
    }
    return StatusOk;
}

// The track is read whole; if that fails, sector by sector, keeping every sector that reads.
uint8_t readSectors(const Medium& medium, uint64_t first, uint8_t count, uint8_t* to,
                    uint8_t& transferred)
{
    if (readAt(medium, to, count * SectorBytes, first * SectorBytes) == StatusOk) {
        transferred = count;
        return StatusOk;
    }
    uint8_t status = StatusOk;
    transferred = count;
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t sectorStatus = readAt(medium, to + i * SectorBytes, SectorBytes,
                                      (first + i) * SectorBytes);
        if (sectorStatus != StatusOk && status == StatusOk) {
            status = sectorStatus;
            transferred = i;
        }
    }
    return status;
}

// How many sectors of the request, from its first, the medium has on that track.
uint8_t sectorsOnMedium(const Medium& medium, const Request& request, uint64_t& first)
{
    const MediumGeometry& g = medium.geometry;
    if (request.cylinder >= g.cylinders || request.head >= g.heads)
        return 0;
    first = (uint64_t(request.cylinder) * g.heads + request.head) * g.sectors + request.sector - 1;
    uint8_t present = 0;
    while (present < request.count && request.sector + present <= g.sectors &&
           (first + present + 1) * SectorBytes <= medium.bytes)
        ++present;
    return present;
}

uint8_t serve(const Request& request, uint8_t& transferred)
{
    transferred = 0;
    if (request.service < 2 || request.service > 4 || request.sector == 0 || request.count == 0)
        return StatusBadRequest;
    Medium& medium = media[request.drive];
    if (uint8_t status = openForReading(request.drive, medium))
        return status;
    if (medium.geometry.sectors == 0)
        return StatusNoGeometry;
    if (request.service == 3)
        if (uint8_t status = openForWriting(request.drive, medium))
            return status;

    uint64_t first = 0;
    uint8_t present = sectorsOnMedium(medium, request, first);
    uint8_t status = StatusOk;
    if (present > 0) {
        switch (request.service) {
        case 2:
            status = readSectors(medium, first, present, request.buffer, transferred);
            break;
        case 3:
            status = writeAt(medium, request.buffer, present * SectorBytes, first * SectorBytes);
            transferred = status == StatusOk ? present : 0;
            break;
        case 4:
            status = readSectors(medium, first, present, bounce, transferred);
            break;
        }
    }
    if (status == StatusOk && present < request.count)
        status = StatusSectorNotFound;
    return status;
}

} // namespace

void interrupt13(BiosRegisters& registers)
{
    uint8_t transferred = 0;
    uint8_t status = serve(decode(registers), transferred);
    registers.ax = uint16_t(status << 8 | transferred);
    registers.carry = status != StatusOk;
}

// A regular file is written through the page cache, so its writes are settled here, once for
// the whole run; a block device was written synchronously. The close is checked as well, since
// a file system may report a lost write only then.
bool flushDriveWrites(uint16_t drive)
{
    if (drive > 255 || !media[drive].writable)
        return true;
    Medium& medium = media[drive];
    bool settled = medium.blockDevice || fdatasync(medium.writeFd) == 0;
    bool closed = close(medium.writeFd) == 0;
    medium.writable = false;
    return settled && closed;
}
