// Test support: the Linux disk services called in the test's own process, through the disk
// layer, on media named by the drives' variables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bios.h"
#include "zant_test.h"

constexpr uint64_t Sector = 512;

// The stand-in keeps a drive's medium open for the rest of the process, so every test takes
// drive numbers that no test before it in this process has used.
unsigned newDisketteDrive();
unsigned newHardDisk();

// Names the drive's medium, and its geometry variable when one is given.
void nameDrive(unsigned drive, const std::string& path, const char* geometry = nullptr);

// A status word as it is written down: AH then AL, in hexadecimal.
std::string word(uint16_t status);

struct Answer {
    uint16_t status;
    std::string bytes;
};

uint16_t request(DiskService service, unsigned drive, unsigned track, unsigned head,
                 unsigned sector, unsigned count, void* buffer);
// Reads into a buffer that still holds another track, as the transfer hands it over: what the
// read does not store must come back zero.
Answer readSectors(unsigned drive, unsigned track, unsigned head, unsigned sector, unsigned count);
uint16_t writeSectors(unsigned drive, unsigned track, unsigned head, unsigned sector,
                      std::string bytes);

std::string sectorsOf(const std::string& image, uint64_t first, uint64_t count);
std::string zeros(uint64_t sectors);

// Runs `requests` in a child process and hands back its answers. The stand-in keeps every
// medium it opens open until its process ends, and a loop device, a mount or the bad-sector
// file system can only be taken down once nothing holds it.
std::vector<Answer> inChild(const std::function<std::vector<Answer>()>& requests);

struct Chs {
    unsigned cylinders, heads, sectors;
};

constexpr uint64_t bytesOf(const Chs& g)
{
    return uint64_t(g.cylinders) * g.heads * g.sectors * Sector;
}

constexpr uint64_t HighDensity = bytesOf({80, 2, 18});

// Every track read whole matches the medium, and the first cylinder, head and sector past
// the geometry are not found.
void expectMediumReads(unsigned drive, const std::string& image, Chs g);

// A medium of so many bytes for a new diskette or hard-disk drive, named by the drive's variable
// and, when one is given, by its geometry variable.
struct NamedMedium {
    unsigned drive;
    std::string path, bytes;
};

NamedMedium newMedium(const TempDir& dir, bool hardDisk, uint64_t bytes, const char* geometry);
