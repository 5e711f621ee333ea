// The image file: created or opened for one transfer, moved one track record at a time.
#include <cstdio>
#include <cstdlib>

#include "files.h"
#include "memory.h"
#include "transfer.h"

int createImage(const char* imageName)
{
    int image = createImageFile(imageName, diskSpec.drive);
    if (image < 0) {
        printf("creat() failed\n");
        exit(1);
    }
    return image;
}

int openImage(const char* imageName)
{
    int image = openImageFile(imageName, diskSpec.drive);
    if (image < 0) {
        printf("open() failed\n");
        exit(1);
    }
    return image;
}

bool writeTrackRecord(int image)
{
    uint16_t done = 0;
    while (done < trackBuffer.size) {
        int32_t put = writeImageFile(image, trackBuffer.data, done, uint16_t(trackBuffer.size - done));
        if (put <= 0)
            return false;
        done = uint16_t(done + put);
    }
    return true;
}

// A pipe may deliver a record in pieces; only the end of the file stops it short.
int32_t readTrackRecord(int image)
{
    uint16_t done = 0;
    while (done < trackBuffer.size) {
        int32_t got = readImageFile(image, trackBuffer.data, done, uint16_t(trackBuffer.size - done));
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done = uint16_t(done + got);
    }
    clearTrackMemory(trackBuffer.data, done, trackBuffer.size);
    return done;
}
