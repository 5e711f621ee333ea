// Where another user's rights meet the program's: a normal user's own files beside root's loop
// device, which that user cannot ask what it serves.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "zant_test.h"

namespace {

constexpr uid_t NobodyId = 65534;
constexpr size_t Record = 9 * 512;
const Disk disk{0, 1, 2, 9};  // two records of nine sectors, the whole medium of every drive here

// --- another user's loop device -----------------------------------------------------------

// Root's loop device over a file in a folder of root's that nobody may not look up, and
// nobody's own drive file and image in a folder of nobody's. What root's device serves cannot
// be asked by nobody, but its name lies elsewhere in the same file system, so a file of one
// link there is not it: nobody writes its own files. A file of two links may be the one the
// device's name leads to by the other, and is refused.
struct ForeignLoopCase {
    const char* what;
    TransferType direction;  // DiskToImage: the image is written, else the drive file
    bool secondLink;         // the file written has another link in nobody's folder
};

const ForeignLoopCase foreignLoopCases[] = {
    {"own_existing_image_written", DiskToImage, false},
    {"own_drive_file_written", ImageToDisk, false},
    {"own_drive_file_of_two_links_refused", ImageToDisk, true},
};

class ForeignLoopDevice : public ::testing::TestWithParam<ForeignLoopCase> {};

TEST_P(ForeignLoopDevice, LeavesANormalUsersOwnFilesWritable)
{
    const ForeignLoopCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    std::string closed = dir / "private", home = dir / "home";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    writeFile(closed + "/secret.img", patternBytes(2 * Record, 92));
    LoopDevice rootsLoop;
    ASSERT_TRUE(rootsLoop.attach(closed + "/secret.img"));
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), NobodyId, NobodyId), 0) << strerror(errno);
    std::string driveBytes = patternBytes(2 * Record, 93);
    std::string imageBytes = patternBytes(2 * Record, 94);
    DriveFile drive{home + "/drive.bin", "1:2:9"};
    writeFile(drive.path, driveBytes);
    writeFile(home + "/SAMPLE.IMG", imageBytes);
    for (const char* name : {"drive.bin", "SAMPLE.IMG"})
        ASSERT_EQ(chown((home + "/" + name).c_str(), NobodyId, NobodyId), 0) << strerror(errno);
    if (c.secondLink) {
        ASSERT_EQ(link(drive.path.c_str(), (home + "/again.bin").c_str()), 0) << strerror(errno);
    }

    ZantOptions options = optionsFor(home, 0, drive);
    options.asNobody = true;
    ZantRun run = runZant(transferArguments(c.direction, "0:1:2:9", "SAMPLE.IMG"), options);

    bool refused = c.secondLink;
    ExpectedRun expected = refused
                               ? expectedRun(c.direction, disk, "SAMPLE.IMG", everyTrack(0xAA))
                               : expectedRun(c.direction, disk, "SAMPLE.IMG", allGood);
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    std::string written = c.direction == DiskToImage ? home + "/SAMPLE.IMG" : drive.path;
    std::string read = c.direction == DiskToImage ? driveBytes : imageBytes;
    std::string kept = c.direction == DiskToImage ? imageBytes : driveBytes;
    EXPECT_TRUE(sameBytes(readFile(written), refused ? kept : read));
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignLoopDevice, ::testing::ValuesIn(foreignLoopCases),
                         ByWhat());

} // namespace
