// runTransfer: the announcement, the confirmation, and the copy of every track.
#include <cstdio>
#include <cstdlib>

#include "disk.h"
#include "files.h"
#include "interrupt13.h"
#include "memory.h"
#include "transfer.h"

constexpr uint16_t errorLimit = 18;

// The platform looks once more at what it writes before the last track (interrupt13.h).
static void noticeLastTrack(uint16_t track, uint16_t head)
{
    if (uint16_t(track + 1) == diskSpec.tracks && uint16_t(head + 1) == diskSpec.heads)
        lastTrackNext();
}

static void fillRequest(DiskRequest& request, uint16_t track, uint16_t head)
{
    request.drive = diskSpec.drive;
    request.head = head;
    request.track = track;
    request.sector = 1;
    request.count = diskSpec.sectors;
    request.buffer = trackBuffer.data;
}

// Shows the track's status; a failed track stays on the screen and counts toward the limit.
// True for the failure that reaches it.
static bool reportTrack(uint16_t track, uint16_t head, uint8_t status, uint16_t& errorCount)
{
    printf("Track %u, Head %u : 0x%2.2X\r", unsigned(track), unsigned(head), unsigned(status));
    if (status == 0)
        return false;
    ++errorCount;
    printf("\n");
    return errorCount >= errorLimit;
}

[[noreturn]] static void abortTooManyErrors()
{
    printf("Copy aborted: Too many errors\n");
    exit(ExitTooManyErrors);
}

// The image file, or a drive file behind the disk services, did not take what was written.
[[noreturn]] static void failWrite()
{
    printf("write() failed\n");
    exit(ExitFailed);
}

static void reportCompletion(uint16_t errorCount)
{
    if (errorCount != 0)
        printf("\nCopy Completed with %u errors\n", unsigned(errorCount));
    else
        printf("\nCopy Complete\n");
}

static void announceDrive(const char* role)
{
    printf("%s: BIOS Drive: %u [%u:%u:%u]\n", role, unsigned(diskSpec.drive),
           unsigned(diskSpec.tracks), unsigned(diskSpec.heads), unsigned(diskSpec.sectors));
}

static void announce(TransferType type, const char* imageName)
{
    if (type == DiskToImage) {
        announceDrive("Source");
        printf("Target: Image File: %s\n", imageName);
    } else {
        printf("Source: Image File: %s\n", imageName);
        announceDrive("Target");
    }
}

static void releaseTrackBuffer()
{
    releaseTrackMemory(trackBuffer.data);
    trackBuffer.data = TrackMemory::None;
}

// Every track read into the image; the file is cut after the last record at every end.
static void copyDiskToImage(int image)
{
    uint16_t errorCount = 0;
    DiskRequest request{};
    for (uint16_t track = 0; track < diskSpec.tracks; ++track) {
        for (uint16_t head = 0; head < diskSpec.heads; ++head) {
            noticeLastTrack(track, head);
            fillRequest(request, track, head);
            uint8_t status = uint8_t(biosDisk(ReadSectors, request) >> 8);
            if (reportTrack(track, head, status, errorCount)) {
                cutImageFile(image);
                abortTooManyErrors();
            }
            if (!writeTrackRecord(image)) {
                cutImageFile(image);
                failWrite();
            }
        }
    }
    if (!closeImageFile(image))
        failWrite();
    reportCompletion(errorCount);
    releaseTrackBuffer();
}

// Before the run says it is done, what was written must be on the drive's medium, and the
// system must read it from there.
static void giveWrittenDriveToSystem()
{
    bool flushed = flushDrive(diskSpec.drive);
    dropSystemBuffers(diskSpec.drive);
    if (!flushed)
        failWrite();
}

// Every track record of the image written to the drive, until the image ends.
static void copyImageToDisk(int image)
{
    uint16_t errorCount = 0;
    DiskRequest request{};
    for (uint16_t track = 0; track < diskSpec.tracks; ++track) {
        for (uint16_t head = 0; head < diskSpec.heads; ++head) {
            int32_t got = readTrackRecord(image);
            if (got < 0) {
                dropSystemBuffers(diskSpec.drive);
                printf("read() failed\n");
                exit(ExitFailed);
            }
            if (got == 0) {
                giveWrittenDriveToSystem();
                printf("\nPartial Copy Complete\n");
                closeImageFile(image);
                releaseTrackBuffer();
                return;
            }
            noticeLastTrack(track, head);
            fillRequest(request, track, head);
            uint8_t status = uint8_t(biosDisk(WriteSectors, request) >> 8);
            if (reportTrack(track, head, status, errorCount)) {
                dropSystemBuffers(diskSpec.drive);
                abortTooManyErrors();
            }
        }
    }
    giveWrittenDriveToSystem();
    reportCompletion(errorCount);
    closeImageFile(image);
    releaseTrackBuffer();
}

void runTransfer(TransferType type, const char* imageName)
{
    announce(type, imageName);
    confirmStart();
    int image = type == DiskToImage ? createImage(imageName) : openImage(imageName);
    writeSystemBuffers();
    wakeDrive();
    if (type == DiskToImage)
        copyDiskToImage(image);
    else
        copyImageToDisk(image);
}
