// The image file: created or opened for one transfer, moved one track record at a time.
#include <cstdio>
#include <cstdlib>

#include "files.h"
#include "memory.h"
#include "transfer.h"

// Nothing has been touched yet when the image cannot be had.
static int imageOrEnd(int image, const char* failure)
{
    if (image < 0) {
        printf("%s", failure);
        exit(ExitRefused);
    }
    return image;
}

int createImage(const char* imageName)
{
    return imageOrEnd(createImageFile(imageName, diskSpec.drive), "creat() failed\n");
}

int openImage(const char* imageName)
{
    return imageOrEnd(openImageFile(imageName, diskSpec.drive), "open() failed\n");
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
