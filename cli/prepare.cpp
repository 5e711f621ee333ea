// Preparing a transfer: image name normalisation, the disk argument grammar, the track buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "memory.h"

// Reads an optional run of white space and at least one digit; false if no digit is there.
static bool readNumber(const char*& text, uint16_t& value)
{
    const char* p = text;
    while (isSpaceChar(*p))
        ++p;
    if (!isDigitChar(*p))
        return false;
    uint16_t number = 0;
    while (isDigitChar(*p))
        number = static_cast<uint16_t>(number * 10 + (*p++ - '0'));
    value = number;
    text = p;
    return true;
}

void parseDiskSpec(const char* diskArgument, DiskSpec& disk)
{
    uint16_t* fields[] = {&disk.drive, &disk.tracks, &disk.heads, &disk.sectors};
    const char* p = diskArgument;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != ':')
                return;
            ++p;
        }
        if (!readNumber(p, *fields[i]))
            return;
    }
}

bool normaliseImageName(char* imageName)
{
    size_t length = strlen(imageName);
    if (!strchr(imageName, '.')) {
        if (length + 4 >= ArgumentFieldSize)
            return false;
        memcpy(imageName + length, ".IMG", 5);
    }
    for (char* p = imageName; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 32);
    return true;
}

// True where the 16-bit size is the whole track (1 to 127 sectors), or 0 (a multiple of 128),
// which no track memory is had for ("malloc(0) failed"); any other size would have wrapped to
// less than one track.
static bool trackFitsBuffer(uint16_t sectors)
{
    uint32_t trackBytes = uint32_t(sectors) * SectorSize;
    return trackBytes < 65536 || trackBytes % 65536 == 0;
}

static void allocateTrackBuffer()
{
    if (!allocateTrackMemory(trackBuffer.size, trackBuffer.data)) {
        printf("malloc(%u) failed\n", unsigned(trackBuffer.size));
        exit(ExitRefused);
    }
}

void prepareTransfer(const char* diskArgument, char* imageName)
{
    if (!normaliseImageName(imageName)) {
        printf("Image file name too long\n");
        showUsage();
    }
    parseDiskSpec(diskArgument, diskSpec);
    if (diskSpec.tracks == 0 || diskSpec.heads == 0 || diskSpec.sectors == 0 ||
        !trackFitsBuffer(diskSpec.sectors)) {
        printf("Illegal disk geometry\n");
        showUsage();
    }
    trackBuffer.size = uint16_t(diskSpec.sectors * SectorSize);
    allocateTrackBuffer();
}
