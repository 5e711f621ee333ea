// The PC BIOS disk services on Linux: read, write and verify sectors of a drive's medium.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "interrupt13.h"
#include "drives.h"
#include "track_address.h"

namespace {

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
alignas(DirectIoAlignment) uint8_t bounce[LastCount * SectorSize];

Request decode(const BiosRegisters& registers)
{
    Request request;
    request.service = uint8_t(registers.ax >> 8);
    request.count = uint8_t(registers.ax);
    request.cylinder = cylinderOf(registers.cx);
    request.sector = sectorOf(registers.cx);
    request.head = uint8_t(registers.dx >> 8);
    request.drive = uint8_t(registers.dx);
    request.buffer = trackAddress(registers.buffer);
    return request;
}

bool aligned(const void* address)
{
    return reinterpret_cast<uintptr_t>(address) % DirectIoAlignment == 0;
}

// Moves length bytes at offset in as many calls as it takes, counting them in done. 0 when all
// of them moved, else the errno of the failure, or -1 when the medium ended (a read) or took
// nothing (a write).
int moveAt(int fd, uint8_t* bytes, size_t length, uint64_t offset, bool writing, size_t& done)
{
    done = 0;
    while (done < length) {
        ssize_t moved = writing ? pwrite(fd, bytes + done, length - done, off_t(offset + done))
                                : pread(fd, bytes + done, length - done, off_t(offset + done));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return errno;
        if (moved == 0)
            return -1;
        done += size_t(moved);
    }
    return 0;
}

// Reads length bytes at offset; a BIOS status. stored counts the bytes that reached `to`.
uint8_t readAt(const Medium& medium, uint8_t* to, size_t length, uint64_t offset, size_t& stored)
{
    uint8_t* target = medium.readDirect && !aligned(to) ? bounce : to;
    int failure = moveAt(medium.readFd, target, length, offset, false, stored);
    if (target != to)
        stored = failure == 0 ? length : 0;
    if (failure != 0)
        return failure < 0 ? StatusSectorNotFound : StatusReadError;
    if (target != to)
        memcpy(to, target, length);
    return StatusOk;
}

uint8_t writeAt(const Medium& medium, uint8_t* from, size_t length, uint64_t offset)
{
    uint8_t* source = from;
    if (medium.writeDirect && !aligned(from)) {
        memcpy(bounce, from, length);
        source = bounce;
    }
    size_t written = 0;
    int failure = moveAt(medium.writeFd, source, length, offset, true, written);
    if (failure == EROFS || failure == EACCES || failure == EPERM)
        return StatusWriteProtected;
    return failure == 0 ? StatusOk : StatusWriteError;
}

// The track is read whole; if that fails, what it left unread is zeroed and the track read
// again sector by sector, keeping every sector that reads. So a sector that fails holds only
// what a read stored of it, and zeros.
uint8_t readSectors(const Medium& medium, uint64_t first, uint8_t count, uint8_t* to,
                    uint8_t& transferred)
{
    size_t stored = 0;
    if (readAt(medium, to, count * SectorSize, first * SectorSize, stored) == StatusOk) {
        transferred = count;
        return StatusOk;
    }
    memset(to + stored, 0, count * SectorSize - stored);
    uint8_t status = StatusOk;
    transferred = count;
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t sectorStatus = readAt(medium, to + i * SectorSize, SectorSize,
                                      (first + i) * SectorSize, stored);
        if (sectorStatus != StatusOk && status == StatusOk) {
            status = sectorStatus;
            transferred = i;
        }
    }
    return status;
}

// How many sectors of the request, from its first, the medium has on that track: no more than
// the track holds after the first, nor than the medium holds after it.
uint8_t sectorsOnMedium(const Medium& medium, const Request& request, uint64_t& first)
{
    const MediumGeometry& g = medium.geometry;
    if (request.cylinder >= g.cylinders || request.head >= g.heads || request.sector > g.sectors)
        return 0;
    first = (uint64_t(request.cylinder) * g.heads + request.head) * g.sectors + request.sector - 1;
    uint64_t onTrack = g.sectors - request.sector + 1;
    uint64_t mediumSectors = medium.bytes / SectorSize;
    uint64_t onMedium = first < mediumSectors ? mediumSectors - first : 0;
    uint64_t present = request.count;
    if (present > onTrack)
        present = onTrack;
    if (present > onMedium)
        present = onMedium;
    return uint8_t(present);
}

// Serves the request; `reached` counts the sectors of a read that the medium was asked for.
uint8_t serve(const Request& request, uint8_t& transferred, uint8_t& reached)
{
    transferred = 0;
    reached = 0;
    if (request.service < ReadSectors || request.service > VerifySectors || request.sector == 0 ||
        request.count == 0)
        return StatusBadRequest;
    Medium& medium = media[request.drive];
    if (uint8_t status = openForReading(request.drive, medium))
        return status;
    if (medium.geometry.sectors == 0)
        return StatusNoGeometry;
    if (request.service == WriteSectors) {
        if (uint8_t status = openForWriting(request.drive, medium))
            return status;
        // Live elsewhere since it was opened (mounted from a loop device over it): written no more.
        if (foundLive(medium.watch))
            return StatusInUse;
    }

    uint64_t first = 0;
    uint8_t present = sectorsOnMedium(medium, request, first);
    uint8_t status = StatusOk;
    if (present > 0) {
        switch (request.service) {
        case ReadSectors:
            status = readSectors(medium, first, present, request.buffer, transferred);
            reached = present;
            break;
        case WriteSectors:
            status = writeAt(medium, request.buffer, present * SectorSize, first * SectorSize);
            transferred = status == StatusOk ? present : 0;
            break;
        case VerifySectors:
            status = readSectors(medium, first, present, bounce, transferred);
            break;
        }
    }
    if (status == StatusOk && present < request.count)
        status = StatusSectorNotFound;
    return status;
}

} // namespace

// The sectors of a read that the medium was not asked for (it has none there, or the request
// failed before) are zero, whatever the buffer held.
void interrupt13(BiosRegisters& registers)
{
    Request request = decode(registers);
    uint8_t transferred = 0, reached = 0;
    uint8_t status = serve(request, transferred, reached);
    if (request.service == ReadSectors && reached < request.count)
        memset(request.buffer + reached * SectorSize, 0, (request.count - reached) * SectorSize);
    registers.ax = uint16_t(status << 8 | transferred);
}

// A regular file is written through the page cache, so its writes are settled here, once for
// the whole run; a block device was written synchronously. The close is checked as well, since
// a file system may report a lost write only then. A copy that ended before its last track was
// said to come may have written the medium after it became live, unseen: it is looked at once
// more.
bool flushDrive(uint16_t drive)
{
    if (drive > LastDrive || !media[drive].writable)
        return true;
    Medium& medium = media[drive];
    bool live = foundLiveAtEnd(medium.watch);
    bool settled = medium.blockDevice || fdatasync(medium.writeFd) == 0;
    bool closed = close(medium.writeFd) == 0;
    medium.writable = false;
    return !live && settled && closed;
}

// The kernel keeps one page cache of a file or block device, which direct I/O keeps coherent,
// and a mounted drive is refused: nothing of the system stands between the requests and the
// medium.
void writeSystemBuffers() {}
void dropSystemBuffers(uint16_t) {}
