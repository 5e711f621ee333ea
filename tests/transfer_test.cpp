// The transfer engine through the built program: every track's line and the image's layout,
// failed tracks, limits, partial copies, clean runs and a real diskette.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "zant_test.h"

namespace {

// --- tracks that fail, limits, partial copies, large counts, large drive numbers ----------

struct TrackCase {
    const char* what;
    TransferType direction;
    // Drive, tracks, heads and sectors per track, handed to the program as its argument and also
    // parsed for the model. Where it asks for more than the medium has, the surplus tracks are the
    // ones that fail.
    const char* disk;
    // Cylinders, heads and sectors, given to the drive file as text and read into the model, so
    // both see the same medium.
    const char* geometry;  // of the drive's medium
    size_t mediumBytes;    // the medium file may hold less than its geometry
    size_t imageBytes;     // ImageToDisk only
    const char* shown;     // a part of the screen, spelled out as a check of the model
};

// Bytes in a sector; a nine-sector track record is 9 * S = 4608 bytes.
constexpr size_t S = 512;

// The run aborts at the 18th error, so the cases sit on both sides of it: 17 failures still
// complete. With 22 sectors behind 0:3:1:9, tracks 0 and 1 use 18 and track 2 finds only 4 of its
// 9, hence one 0x04. An image of 13.5 sectors yields a full record and a zero-padded one that is
// still written; the next read gets 0 bytes and ends the run as a partial copy. Cylinder 1024,
// head 256 and drive 256 give 0x01 instead. Heads 256 to 273 are 18 failures, so the 65535-head
// write stops at head 273.
const TrackCase trackCases[] = {
    {"one failed track, four of its sectors read", DiskToImage, "0:3:1:9", "3:1:9", 22 * S, 0,
     "Track 1, Head 0 : 0x00\rTrack 2, Head 0 : 0x04\r\n\nCopy Completed with 1 errors\n"},
    {"failed tracks between good ones", DiskToImage, "0:3:2:9", "3:1:9", 27 * S, 0,
     "Track 0, Head 0 : 0x00\rTrack 0, Head 1 : 0x04\r\nTrack 1, Head 0 : 0x00\r"},
    {"17 failed tracks", DiskToImage, "0:17:2:1", "17:1:1", 17 * S, 0,
     "Track 16, Head 1 : 0x04\r\n\nCopy Completed with 17 errors\n"},
    {"18th failed track", DiskToImage, "0:18:2:1", "18:1:1", 18 * S, 0,
     "Track 17, Head 0 : 0x00\rTrack 17, Head 1 : 0x04\r\nCopy aborted: Too many errors\n"},
    {"every read fails", DiskToImage, "0:20:1:9", "20:1:9", 0, 0,
     "Track 16, Head 0 : 0x04\r\nTrack 17, Head 0 : 0x04\r\nCopy aborted: Too many errors\n"},
    {"one failed track, four of its sectors written", ImageToDisk, "0:3:1:9", "3:1:9", 22 * S,
     27 * S, "Track 2, Head 0 : 0x04\r\n\nCopy Completed with 1 errors\n"},
    {"failed writes between good ones", ImageToDisk, "0:3:2:9", "3:1:9", 27 * S, 54 * S,
     "Track 2, Head 1 : 0x04\r\n\nCopy Completed with 3 errors\n"},
    {"17 failed writes", ImageToDisk, "0:17:2:1", "17:1:1", 17 * S, 34 * S,
     "Track 16, Head 1 : 0x04\r\n\nCopy Completed with 17 errors\n"},
    {"18th failed write", ImageToDisk, "0:20:2:1", "20:1:1", 20 * S, 40 * S,
     "Track 17, Head 1 : 0x04\r\nCopy aborted: Too many errors\n"},
    {"every write fails", ImageToDisk, "0:20:1:9", "20:1:9", 0, 180 * S,
     "Track 17, Head 0 : 0x04\r\nCopy aborted: Too many errors\n"},

    {"empty image", ImageToDisk, "0:2:2:9", "2:2:9", 36 * S, 0, "<Enter>\r\nPartial Copy Complete\n"},
    {"one record onto two heads", ImageToDisk, "0:1:2:9", "1:2:9", 18 * S, 9 * S,
     "<Enter>\rTrack 0, Head 0 : 0x00\r\nPartial Copy Complete\n"},
    {"one and a half records", ImageToDisk, "0:2:2:9", "2:2:9", 36 * S, 13 * S + 256,
     "Track 0, Head 1 : 0x00\r\nPartial Copy Complete\n"},
    {"partial copy after failed tracks", ImageToDisk, "0:2:2:9", "2:1:9", 18 * S, 27 * S,
     "Track 0, Head 1 : 0x04\r\nTrack 1, Head 0 : 0x00\r\nPartial Copy Complete\n"},
    {"image longer than the disk", ImageToDisk, "0:1:2:9", "2:2:9", 36 * S, 54 * S,
     "Track 0, Head 1 : 0x00\r\nCopy Complete\n"},

    {"32768 tracks, beyond the medium", DiskToImage, "0:32768:1:1", "2:1:1", 2 * S, 0,
     "Track 1, Head 0 : 0x00\rTrack 2, Head 0 : 0x04\r\n"},
    {"40000 tracks, beyond the BIOS", DiskToImage, "0:40000:1:1", "1024:1:1", 1024 * S, 0,
     "Track 1023, Head 0 : 0x00\rTrack 1024, Head 0 : 0x01\r\n"},
    {"40000 heads, beyond the BIOS", DiskToImage, "0:1:40000:1", "1:256:1", 256 * S, 0,
     "Track 0, Head 255 : 0x00\rTrack 0, Head 256 : 0x01\r\n"},
    {"32768 tracks written", ImageToDisk, "0:32768:1:1", "2:1:1", 2 * S, 40 * S,
     "Track 19, Head 0 : 0x04\r\nCopy aborted: Too many errors\n"},
    {"65535 tracks from a short image", ImageToDisk, "0:65535:1:1", "2:1:1", 2 * S, 3 * S,
     "Track 2, Head 0 : 0x04\r\n\nPartial Copy Complete\n"},
    {"65535 heads written", ImageToDisk, "0:1:65535:1", "1:256:1", 256 * S, 300 * S,
     "Track 0, Head 273 : 0x01\r\nCopy aborted: Too many errors\n"},

    {"drive 256 read, not drive 0", DiskToImage, "256:2:1:9", "2:1:9", 18 * S, 0,
     "Track 1, Head 0 : 0x01\r\n\nCopy Completed with 2 errors\n"},
    {"drive 256 written, not drive 0", ImageToDisk, "256:2:1:9", "2:1:9", 18 * S, 18 * S,
     "Track 0, Head 0 : 0x01\r\n"},
    {"drive 384, not drive 128", DiskToImage, "384:18:1:1", "18:1:1", 18 * S, 0,
     "Track 17, Head 0 : 0x01\r\nCopy aborted: Too many errors\n"},
};

class TrackTransfer : public ::testing::TestWithParam<TrackCase> {};

// The drive variable named is that of the low byte, so a drive number cut to 8 bits would
// reach this medium.
TEST_P(TrackTransfer, ShowsEveryTrackAndLeavesTheLayout)
{
    const TrackCase& c = GetParam();
    TempDir dir;
    Disk disk = parseDisk(c.disk);
    MediumModel medium{};
    // All three numbers must be read, or the model would predict from a zero geometry; the
    // assertion ends the test before the program runs.
    ASSERT_EQ(sscanf(c.geometry, "%u:%u:%u", &medium.cylinders, &medium.heads, &medium.sectors), 3);
    medium.bytes = patternBytes(c.mediumBytes, 1);
    DriveFile drive{dir / "drive.bin", c.geometry};
    writeFile(drive.path, medium.bytes);
    // 256 becomes 0 and 384 becomes 128 here, while the command line below keeps the full number
    // from the case.
    ZantOptions options = optionsFor(dir.path, disk.drive % 256, drive);

    // The model works from the bytes held in memory, not from files the run may have changed. Its
    // screen, status and resulting data are then compared with what the program left behind.
    ExpectedRun expected;
    ZantRun run;
    if (c.direction == DiskToImage) {
        expected = expectDiskToImage(disk, "COPY.IMG", medium.bytes, driveFile(medium, disk));
        // The name is given without an extension, and the program must add .IMG to it.
        run = runZant({c.disk, "COPY"}, options);
        EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), expected.image)) << "image";
        // Reading must leave the drive file as it was, also when tracks fail.
        EXPECT_TRUE(sameBytes(readFile(drive.path), medium.bytes)) << "drive";
    } else {
        // Made with another second argument than the medium, so that old drive bytes and image
        // bytes can be told apart in the comparison.
        std::string image = patternBytes(c.imageBytes, 7);
        writeFile(dir / "COPY.IMG", image);
        expected =
            expectImageToDisk(disk, "COPY.IMG", image, medium.bytes, driveFile(medium, disk));
        run = runZant({"COPY.IMG", c.disk}, options);
        // Failed tracks count here too: a track that runs off the medium may have left its first
        // sectors written, as in the case with four of nine.
        EXPECT_TRUE(sameBytes(readFile(drive.path), expected.medium)) << "drive";
        EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), image)) << "image";
    }
    // This checks the model, not the program. Together with the next comparison it ties the
    // program's screen to text written by hand, so a mistake shared by model and program does not
    // pass unseen.
    EXPECT_NE(expected.output.find(c.shown), std::string::npos) << "the case's own text";
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackTransfer, ::testing::ValuesIn(trackCases), ByWhat());

// --- clean runs, byte for byte --------------------------------------------------------------

// The one place where a whole screen is spelled out rather than taken from the model of a run,
// so that the model's own texts are checked too.
const char cleanTracks[] =
    "Track 0, Head 0 : 0x00\rTrack 0, Head 1 : 0x00\rTrack 1, Head 0 : 0x00\r"
    "Track 1, Head 1 : 0x00\r\nCopy Complete\n";

TEST(CleanRun, DiskToImageShowsEveryLineAndEmptiesAnOldImage)
{
    TempDir dir;
    std::string disk = patternBytes(36 * S, 3);
    DriveFile drive = driveHolding(dir, "2:2:9", disk);
    // The old image has 100 sectors and the disk 36, so 64 stale sectors would remain at the end
    // if the file were not emptied first.
    writeFile(dir / "FLOPPY.IMG", patternBytes(100 * S, 9));

    // The lower-case name without extension must come out as FLOPPY.IMG, on the screen and in the
    // directory.
    ZantRun run = runZant({"0:2:2:9", "floppy"}, optionsFor(dir.path, 0, drive));
    EXPECT_EQ(run.output, "Source: BIOS Drive: 0 [2:2:9]\nTarget: Image File: FLOPPY.IMG\n"
                          "<Enter>\r" + std::string(cleanTracks));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(sameBytes(readFile(dir / "FLOPPY.IMG"), disk));
}

TEST(CleanRun, NewImageIsAnOrdinaryFileWithTheUmaskApplied)
{
    TempDir dir;
    DriveFile drive = driveHolding(dir, "1:1:9", patternBytes(9 * S));
    // The mask can only be read by setting it, so it is set to 0 and put back at once, before the
    // program starts and inherits it.
    mode_t mask = umask(0);
    umask(mask);

    ZantRun run = runZant({"0:1:1:9", "NEW"}, optionsFor(dir.path, 0, drive));
    ASSERT_EQ(run.status, 0) << run.output;
    struct stat info;
    ASSERT_EQ(stat((dir / "NEW.IMG").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 takes in the set-id and sticky bits, which must be clear as well. With a
    // umask of 022 the expected mode is 0644.
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
}

TEST(CleanRun, ImageToDiskShowsEveryLine)
{
    TempDir dir;
    std::string image = patternBytes(36 * S, 4);
    // The drive starts as zeros, so the pattern found on it afterwards can only have come from the
    // image.
    DriveFile drive = driveHolding(dir, "2:2:9", std::string(36 * S, '\0'));
    writeFile(dir / "FLOPPY.IMG", image);

    ZantRun run = runZant({"floppy", "0:2:2:9"}, optionsFor(dir.path, 0, drive));
    EXPECT_EQ(run.output, "Source: Image File: FLOPPY.IMG\nTarget: BIOS Drive: 0 [2:2:9]\n"
                          "<Enter>\r" + std::string(cleanTracks));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(sameBytes(readFile(drive.path), image));
}

// Line ends and the end-of-file character are data like any other byte.
TEST(CleanRun, CarriageReturnLineFeedAndEndOfFileBytesRoundTrip)
{
    TempDir dir;
    std::string image = patternBytes(18 * S, 5);
    // An array without a terminating zero, so its sizeof is exactly the 11 bytes to cycle through.
    const char controlBytes[] = {0x0D, 0x0A, 0x1A, 0x0D, 0x0D, 0x0A, 0x0A, 0x1A, 0x1A, 0x0A, 0x0D};
    // Offset 0 takes the first control byte, 7 the second, and 77 the first again. As 7 does not
    // divide 512, the offsets shift from sector to sector.
    for (size_t i = 0; i < image.size(); i += 7)
        image.replace(i, 1, 1, controlBytes[(i / 7) % sizeof controlBytes]);
    // The file ends in these bytes, where a text-mode reader or writer would be most likely to
    // drop or add something.
    image.replace(image.size() - 3, 3, "\r\n\x1a");
    // Bytes 600 to 1623, so the sector from 1024 to 1535 consists of nothing but 0x1A, and the run
    // also crosses two sector boundaries.
    image.replace(600, 1024, std::string(1024, '\x1a'));
    writeFile(dir / "SOURCE.IMG", image);
    DriveFile drive = driveHolding(dir, "1:2:9", std::string(18 * S, '\0'));

    ZantRun written = runZant({"SOURCE.IMG", "0:1:2:9"}, optionsFor(dir.path, 0, drive));
    ASSERT_EQ(written.status, 0) << written.output;
    // The drive is checked before reading back, because a conversion on writing could be undone by
    // the opposite one on reading and leave the round trip looking intact.
    EXPECT_TRUE(sameBytes(readFile(drive.path), image));
    ZantRun read = runZant({"0:1:2:9", "AGAIN.IMG"}, optionsFor(dir.path, 0, drive));
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_TRUE(sameBytes(readFile(dir / "AGAIN.IMG"), image));
}

// --- a real diskette ------------------------------------------------------------------------

class Diskette : public ::testing::TestWithParam<bool> {};

// Imaged as drive 0, written back onto a blank drive 1 (a file, or a loop device over one).
TEST_P(Diskette, CopiesThroughAnImageByteForByte)
{
    bool onLoopDevice = GetParam();
    REQUIRE_FAT_TOOLS();
    if (onLoopDevice)
        REQUIRE_LOOP_DEVICES();
    TempDir dir;
    std::string original = dir / "original.img", blank = dir / "blank.img";
    ASSERT_TRUE(makeFatDiskette(dir.path, original));
    // 80 * 2 * 18 sectors of 512 bytes, the size of the diskette that both command lines describe.
    writeFile(blank, std::string(1474560, '\0'));

    ZantRun imaged = runZant({"0:80:2:18", "FLOPPY"}, optionsFor(dir.path, 0, {original, ""}));
    EXPECT_EQ(imaged.status, 0);
    EXPECT_EQ(imaged.output,
              expectedRun(DiskToImage, {0, 80, 2, 18}, "FLOPPY.IMG", allGood).output);
    std::string disk = readFile(original);
    // An assertion, because this image is the source of the second copy and a wrong one would make
    // the later checks meaningless.
    ASSERT_TRUE(sameBytes(readFile(dir / "FLOPPY.IMG"), disk));

    LoopDevice loop;
    std::string target = blank;
    if (onLoopDevice) {
        ASSERT_TRUE(loop.attach(blank));
        target = loop.device;
    }
    ZantRun written = runZant({"FLOPPY.IMG", "1:80:2:18"}, optionsFor(dir.path, 1, {target, ""}));
    // Detached before the backing file is compared and checked below, so no device is still
    // attached over it by then. For the plain file nothing was attached.
    loop.detach();
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.output,
              expectedRun(ImageToDisk, {1, 80, 2, 18}, "FLOPPY.IMG", allGood).output);
    EXPECT_TRUE(sameBytes(readFile(blank), disk));
    // Equal bytes are not the only demand: the copy must also pass as a sound FAT file system.
    EXPECT_TRUE(soundFatDiskette(dir.path, blank));
}

// Names the two variants by their target instead of by index; false is the plain file and true the
// loop device.
INSTANTIATE_TEST_SUITE_P(Targets, Diskette, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LoopDevice" : "File"; });

} // namespace
