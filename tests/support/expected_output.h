// What the program prints and leaves, as the tests expect it: its messages, a whole run's output,
// status and bytes, and comparisons of images and screens that say where the two first differ.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zant.h"

// Inline, so that it is ready before the constants of any test file that builds on it.
inline const std::string usageText =
    "Usage: ZANT <Source> <Target>\n\n"
    "Source and Target must be either ...\n\n"
    "<Disk>:<Geometry>  - Where <Disk> is the BIOS disk number\n"
    "\t\t   - <Geometry> is the disk geometry in\n"
    "\t\t     <Tracks>:<Heads>:<Sector> format\n"
    "\t\t   - Examples  0:80:2:18, 1:40:2:9\n\n"
    "<Filename>         - File or path name of the disk image\n"
    "\t\t   - The filename should NOT start with a digit\n"
    "\t\t   - File extension of IMG will be assumed\n"
    "\t\t   - Examples  FLOPPY, FLOPPY.IMG\n\n"
    "You cannot have both Source and Target the same type of media.\n";

// The refusals of a command line, each followed by the usage text.
inline const std::string countRefusal = "Specify Source and Target parameters\n" + usageText;
inline const std::string typeRefusal =
    "Transfer type must be disk-image or image-disk\n" + usageText;
inline const std::string geometryRefusal = "Illegal disk geometry\n" + usageText;
inline const std::string tooLongRefusal = "Parameter too long\n" + usageText;
inline const std::string nameTooLongRefusal = "Image file name too long\n" + usageText;

// The lines that end a run short of its last track, or instead of it.
inline const std::string copyAborted = "Copy aborted\n";                    // a key but Enter
inline const std::string tooManyErrors = "Copy aborted: Too many errors\n"; // the 18th failed track
inline const std::string partialCopy = "\nPartial Copy Complete\n";        // the image ran out
inline const std::string creatFailed = "creat() failed\n";
inline const std::string openFailed = "open() failed\n";
inline const std::string readFailed = "read() failed\n";
inline const std::string writeFailed = "write() failed\n";
// The Linux program started with rights its caller does not have (installed set-id).
inline const std::string setIdRefusal = "zant must not be installed set-user-ID or set-group-ID\n";

// The image that cannot be used: made for a read of the disk, opened for a write.
const std::string& imageRefusal(TransferType direction);
// The track's memory that could not be had.
std::string noTrackMemory(size_t bytes);

// The four numbers of a disk argument, or of a medium's geometry (its drive then unused).
struct Disk {
    unsigned drive, tracks, heads, sectors;
};

Disk parseDisk(const std::string& text);
std::string diskArgument(const Disk& disk);  // drive:tracks:heads:sectors
size_t trackBytes(const Disk& disk);
size_t diskBytes(const Disk& disk);
// Where the track starts on a medium of this geometry: tracks lie in order, heads within each.
size_t trackOffset(const Disk& geometry, unsigned track, unsigned head);

// The arguments of a transfer: the source first, then the target.
std::vector<std::string> transferArguments(TransferType direction, const std::string& disk,
                                           const std::string& image);

// The two announcement lines and the prompt, as the operator sees them before pressing Enter.
std::string announcement(TransferType direction, const Disk& disk, const std::string& image);
std::string progressLine(unsigned track, unsigned head, unsigned status);
// The lines of the disk's first `count` tracks, each read or written without error.
std::string goodTrackLines(const Disk& disk, unsigned count);
std::string completion(unsigned errors);

// --- a whole run ---------------------------------------------------------------------------

// A drive's answer to one track's request: its status, and for the sectors of the request in
// their order, the medium's byte offset of each one it reads or writes, or NotServed; past the
// last one listed, and past the medium's end, it neither reads nor writes. What it does not read
// stays zero in the record.
struct TrackAnswer {
    unsigned status;
    std::vector<size_t> sectors;
};
constexpr size_t NotServed = ~size_t(0);
using DriveAnswers = std::function<TrackAnswer(unsigned track, unsigned head)>;
using TrackStatus = std::function<unsigned(unsigned track, unsigned head)>;

// `count` sectors from the medium's byte offset `first` on.
std::vector<size_t> sectorsFrom(size_t first, size_t count);
// A drive that answers status(t, h) and reads or writes nothing.
DriveAnswers answering(const TrackStatus& status);
// Every track 0, or every track this status.
unsigned allGood(unsigned track, unsigned head);
TrackStatus everyTrack(unsigned status);

// A drive file's medium: its geometry and its bytes.
struct MediumModel {
    unsigned cylinders, heads, sectors;
    std::string bytes;
};
// What a drive backed by that file answers requests for disk s: requests no BIOS register can
// hold get 01h; a track the medium does not hold in full, 04h, with the whole sectors that it
// does hold read or written.
DriveAnswers driveFile(const MediumModel& m, const Disk& s);

// A whole run's output and exit status, and the image or the medium it leaves: a failed track's
// line stays on the screen, the 18th failed track ends the run and its record is not kept, and
// an image shorter than the disk ends a write at its last record, the short record filled with
// zeros.
struct ExpectedRun {
    std::string output;
    int status = 0;
    std::string image;   // a read: the image written; each record zero where the drive read none
    std::string medium;  // a write: the medium afterwards
};

ExpectedRun expectDiskToImage(const Disk& disk, const std::string& imageName,
                              const std::string& medium, const DriveAnswers& drive);
ExpectedRun expectImageToDisk(const Disk& disk, const std::string& imageName,
                              const std::string& image, const std::string& medium,
                              const DriveAnswers& drive);
// Only the output and status, every track answering status(t, h); a write's image is taken to
// be as long as the disk.
ExpectedRun expectedRun(TransferType direction, const Disk& disk, const std::string& imageName,
                        const TrackStatus& status);
// A run whose image cannot be used, refused once the operator has pressed Enter.
ExpectedRun imageRefused(TransferType direction, const Disk& disk, const std::string& imageName);

// --- comparisons ---------------------------------------------------------------------------

// Compares bytes without printing megabytes: says where the two first differ.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected);
// Compares screens: shows, in escaped text, where the two first differ.
::testing::AssertionResult sameScreen(const std::string& actual, const std::string& expected);
