// Writes to a drive file that fail through the built program: a file system that loses what it
// was given, a file size limit.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "bad_sector_disk.h"
#include "expected_output.h"
#include "zant_test.h"

namespace {

constexpr size_t S = 512;
constexpr size_t Record = 9 * S;  // a track record of nine sectors

// --- writes a file system loses -------------------------------------------------------------

// A file system that reports every write done and throws it away, and says so only when the
// file is closed, or only when it is asked to settle the file (NFS over its quota, a FUSE file
// system): the data never reached the file, so the run ends with write() failed, for the image
// and for a drive file alike, and never says Copy Complete.
struct LossCase {
    const char* what;
    TransferType direction;
    const char* loseAt;  // "close" or "fsync"
    size_t records;      // ImageToDisk: of the image, of 6 the disk holds
};

const LossCase lossCases[] = {
    {"drive_file_lost_at_fsync", ImageToDisk, "fsync", 6},
    {"drive_file_lost_at_close", ImageToDisk, "close", 6},
    {"partial_copy_onto_a_drive_file_lost_at_fsync", ImageToDisk, "fsync", 4},
};

class LostWrites : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostWrites, EndTheRunWithWriteFailed)
{
    const LossCase& c = GetParam();
    REQUIRE_FUSE();
    TempDir dir;
    Disk disk{0, 3, 2, 9};
    std::string old = c.direction == DiskToImage ? "" : patternBytes(6 * Record, 60);
    writeFile(dir / "backing.bin", old);
    BadSectorDisk losing;
    ZANT_REQUIRE(losing.start(dir / "backing.bin", dir / "mnt", {}, {}, c.loseAt), losing.error);

    ZantRun run;
    std::string screen = announcement(c.direction, disk, c.direction == DiskToImage ? "DISK.IMG" : "COPY.IMG");
    if (c.direction == DiskToImage) {
        DriveFile drive = driveHolding(dir, "3:2:9", patternBytes(6 * Record, 61));
        ZantOptions options = optionsFor(dir.path, 0, drive);
        options.cwd = losing.mountDir;
        run = runZant({"0:3:2:9", "disk"}, options);
    } else {
        writeFile(dir / "COPY.IMG", patternBytes(c.records * Record, 62));
        run = runZant({"COPY.IMG", "0:3:2:9"}, optionsFor(dir.path, 0, {losing.path, "3:2:9"}));
    }
    EXPECT_EQ(run.output, screen + goodTrackLines(disk, unsigned(c.records)) + writeFailed);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(sameBytes(readFile(dir / "backing.bin"), old)) << "a write reached the file after all";
}

INSTANTIATE_TEST_SUITE_P(Cases, LostWrites, ::testing::ValuesIn(lossCases), ByWhat());

// --- a file size limit ----------------------------------------------------------------------

// A write past the limit (ulimit -f) fails as on a full disk, instead of killing the program
// with SIGXFSZ and its buffered output with it: the image keeps what fitted, a drive file's
// track fails with 20h.
struct LimitCase {
    const char* what;
    TransferType direction;
    uint64_t limit;  // bytes
};

const LimitCase limitCases[] = {
    {"drive_file_limit_inside_a_record", ImageToDisk, 15 * Record + 100},
    {"drive_file_limit_at_its_second_record", ImageToDisk, Record},
};

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, WritePastItFailsLikeAFullDisk)
{
    const LimitCase& c = GetParam();
    TempDir dir;
    Disk disk{0, 10, 2, 9};
    std::string old = patternBytes(20 * Record, 1), image = patternBytes(20 * Record, 2);
    DriveFile drive = driveHolding(dir, "10:2:9", old);
    writeFile(dir / "COPY.IMG", image);
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.fileSizeLimit = c.limit;

    ZantRun run;
    std::string screen;
    if (c.direction == DiskToImage) {
        run = runZant({"0:10:2:9", "COPY"}, options);
        screen = announcement(DiskToImage, disk, "COPY.IMG") +
                 goodTrackLines(disk, unsigned(c.limit / Record + 1)) + writeFailed;
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), old.substr(0, c.limit)))
            << "the image keeps what fitted";
    } else {
        run = runZant({"COPY.IMG", "0:10:2:9"}, options);
        ExpectedRun expected =
            expectedRun(ImageToDisk, disk, "COPY.IMG", [&](unsigned track, unsigned head) {
                return (size_t(track) * 2 + head + 1) * Record > c.limit ? 0x20u : 0u;
            });
        screen = expected.output;
        EXPECT_EQ(run.status, expected.status);
        EXPECT_TRUE(sameBytes(readFile(drive.path), image.substr(0, c.limit) + old.substr(c.limit)))
            << "the drive holds the image up to the limit";
    }
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    EXPECT_EQ(run.output, screen);
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit, ::testing::ValuesIn(limitCases), ByWhat());

} // namespace
