// Image names through the built program: found whatever the case of their letters, and in a
// folder that cannot be listed, only as spelt.
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "zant_test.h"

namespace {

constexpr size_t S = 512;
constexpr size_t Record = 9 * S;  // a track record of nine sectors

// --- names found whatever their case -------------------------------------------------------

// As on DOS, the upper-cased name finds any spelling on the disk, one path component at a time:
// the exact spelling first, else the one entry that upper-cases to it; several and none exact
// is ambiguous and fails, touching nothing. A new file is spelt in upper case.
struct NameCase {
    const char* what;
    TransferType direction;
    std::vector<std::string> folders;  // made first, in order
    std::vector<std::string> files;    // each with bytes of its own
    const char* name;                  // the image argument
    const char* shown;                 // the name the program announces
    const char* used;                  // the file read or written; empty when the run fails
};

const NameCase nameCases[] = {
    {"lower_case_image_read", ImageToDisk, {}, {"disk1.img"}, "disk1", "DISK1.IMG", "disk1.img"},
    {"mixed_case_image_rewritten", DiskToImage, {}, {"old.img"}, "Old", "OLD.IMG", "old.img"},
    {"new_file_in_a_lower_case_folder", DiskToImage, {"backups"}, {}, "backups/d1",
     "BACKUPS/D1.IMG", "backups/D1.IMG"},
    {"folder_and_file_in_mixed_case", ImageToDisk, {"Backups"}, {"Backups/d1.Img"}, "backups/d1",
     "BACKUPS/D1.IMG", "Backups/d1.Img"},
    {"exact_spelling_wins_read", ImageToDisk, {}, {"disk.img", "Disk.img", "DISK.IMG"}, "disk",
     "DISK.IMG", "DISK.IMG"},
    {"exact_spelling_wins_written", DiskToImage, {}, {"disk.img", "Disk.img", "DISK.IMG"}, "disk",
     "DISK.IMG", "DISK.IMG"},
    {"exact_folder_wins", DiskToImage, {"bk", "BK"}, {"bk/D1.IMG"}, "bk/d1", "BK/D1.IMG",
     "BK/D1.IMG"},
    {"ambiguous_image_read", ImageToDisk, {}, {"disk.img", "Disk.img"}, "disk", "DISK.IMG", ""},
    {"ambiguous_image_written", DiskToImage, {}, {"disk.img", "Disk.img"}, "disk", "DISK.IMG", ""},
    {"ambiguous_folder", DiskToImage, {"bk", "Bk"}, {}, "bk/d1", "BK/D1.IMG", ""},
    {"new_image_in_upper_case", DiskToImage, {}, {"other.img"}, "new", "NEW.IMG", "NEW.IMG"},
    {"missing_folder", DiskToImage, {"other"}, {}, "nowhere/d1", "NOWHERE/D1.IMG", ""},
    {"letters_beyond_z_spelt_as_given", ImageToDisk, {}, {"d\xc3\xafsk.img"}, "d\xc3\xafsk",
     "D\xc3\xafSK.IMG", "d\xc3\xafsk.img"},
    {"letters_beyond_z_are_never_upper_cased", DiskToImage, {}, {"d\xc3\x8fsk.img"}, "d\xc3\xafsk",
     "D\xc3\xafSK.IMG", "D\xc3\xafSK.IMG"},
    {"dot_dot_in_the_path", ImageToDisk, {"sub", "images"}, {"images/disk.img"},
     "sub/../images/disk.img", "SUB/../IMAGES/DISK.IMG", "images/disk.img"},
    {"drive_itself_in_lower_case_read", DiskToImage, {}, {}, "drive.bin", "DRIVE.BIN", ""},
    {"drive_itself_in_lower_case_written", ImageToDisk, {}, {}, "drive.bin", "DRIVE.BIN", ""},
};

// Every entry under the folder but the drive's file.
std::map<std::string, std::string> tree(const TempDir& dir)
{
    return folderTree(dir.path, {"drive.bin"});
}

class ImageName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ImageName, IsFoundWhateverTheCaseOfItsLetters)
{
    const NameCase& c = GetParam();
    TempDir dir;
    Disk disk{0, 1, 2, 9};
    MediumModel medium{1, 2, 9, patternBytes(2 * Record, 100)};
    DriveFile drive = driveHolding(dir, "1:2:9", medium.bytes);
    for (const std::string& folder : c.folders)
        ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0) << folder;
    uint32_t seed = 1;
    for (const std::string& file : c.files)
        writeFile(dir / file, patternBytes(2 * Record, seed++));
    std::map<std::string, std::string> before = tree(dir);

    ZantRun run =
        runZant(transferArguments(c.direction, "0:1:2:9", c.name), optionsFor(dir.path, 0, drive));

    std::map<std::string, std::string> expectedTree = before;
    std::string expectedDrive = medium.bytes;
    ExpectedRun expected;
    if (*c.used == '\0') {
        expected = imageRefused(c.direction, disk, c.shown);
    } else if (c.direction == DiskToImage) {
        expected = expectDiskToImage(disk, c.shown, medium.bytes, driveFile(medium, disk));
        expectedTree[c.used] = medium.bytes;
    } else {
        expected = expectImageToDisk(disk, c.shown, before[c.used], medium.bytes,
                                     driveFile(medium, disk));
        expectedDrive = before[c.used];
    }
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_TRUE(tree(dir) == expectedTree) << "the files are not as expected";
    EXPECT_TRUE(sameBytes(readFile(drive.path), expectedDrive)) << "drive";
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageName, ::testing::ValuesIn(nameCases), ByWhat());

// --- a folder that cannot be listed -------------------------------------------------------

// A folder that cannot be listed (mode 0333) may hide an entry of another spelling: only the name
// as spelt is found there, and no new file is created, which could stand beside the hidden one.
// Root lists any folder, so root runs the program bound by file modes. (Not as nobody: nobody
// cannot ask a loop device whose file is gone or out of its reach, which any test beside this one
// may leave for a moment, and then rightly writes no existing file at all.)
struct UnlistedCase {
    const char* what;
    TransferType direction;
    const char* existing;  // in the folder; empty for nothing
    bool used;             // the existing file is read or written; else the run is refused
};

const UnlistedCase unlistedCases[] = {
    {"other_spelling_is_not_created_beside_it", DiskToImage, "disk.img", false},
    {"other_spelling_is_not_read", ImageToDisk, "disk.img", false},
    {"nothing_there_is_not_created", DiskToImage, "", false},
    {"exact_spelling_is_written", DiskToImage, "DISK.IMG", true},
    {"exact_spelling_is_read", ImageToDisk, "DISK.IMG", true},
};

class UnlistedFolder : public ::testing::TestWithParam<UnlistedCase> {};

TEST_P(UnlistedFolder, FindsOnlyTheNameAsSpelt)
{
    const UnlistedCase& c = GetParam();
    TempDir dir;
    Disk disk{0, 1, 2, 9};
    std::string old = patternBytes(2 * Record, 50), image = patternBytes(2 * Record, 51);
    DriveFile drive = driveHolding(dir, "1:2:9", old);
    ASSERT_EQ(mkdir((dir / "drop").c_str(), 0755), 0);
    if (*c.existing)
        writeFile(dir / "drop/" + c.existing, image);
    ASSERT_EQ(chmod((dir / "drop").c_str(), 0333), 0);
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.withoutFileRights = isRoot();

    ZantRun run = runZant(transferArguments(c.direction, "0:1:2:9", "drop/disk"), options);
    ASSERT_EQ(chmod((dir / "drop").c_str(), 0755), 0);

    ExpectedRun expected;
    DriveAnswers answers = driveFile({1, 2, 9, old}, disk);
    if (!c.used)
        expected = imageRefused(c.direction, disk, "DROP/DISK.IMG");
    else if (c.direction == DiskToImage)
        expected = expectDiskToImage(disk, "DROP/DISK.IMG", old, answers);
    else
        expected = expectImageToDisk(disk, "DROP/DISK.IMG", image, old, answers);
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    std::map<std::string, std::string> files = folderTree(dir / "drop");
    std::map<std::string, std::string> expectedFiles;
    if (*c.existing)
        expectedFiles[c.existing] = c.used && c.direction == DiskToImage ? old : image;
    EXPECT_TRUE(files == expectedFiles) << "the folder holds " << files.size() << " files";
    EXPECT_TRUE(sameBytes(readFile(drive.path), c.used && c.direction == ImageToDisk ? image : old));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnlistedFolder, ::testing::ValuesIn(unlistedCases), ByWhat());

} // namespace
