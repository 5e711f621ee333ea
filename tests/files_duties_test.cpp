// The duties of platform/files.h, each under its heading there: how the upper-cased name finds
// its file, what may be an image, standard output and the disk copied never the image, checks
// before anything changes, other runs and other users, records moved, signals on a write, and
// what an image being written holds.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bad_sector_disk.h"
#include "dosbox.h"
#include "expected_output.h"
#include "partitioned_disk.h"
#include "platforms.h"
#include "real_bios.h"
#include "zant_test.h"

namespace {

constexpr size_t S = 512;
constexpr size_t Record = 9 * S;  // a track record of nine sectors

// --- The upper-cased name finds its file ---------------------------------------------------
// files.h: on Linux each part of the path as spelt where it exists, else the one entry of its
// folder that upper-cases to it; on DOS only a name whose every part DOS keeps as written.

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

class TheUpperCasedNameFindsItsFile : public ::testing::TestWithParam<NameCase> {};

TEST_P(TheUpperCasedNameFindsItsFile, WhateverTheCaseOfItsLetters)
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

INSTANTIATE_TEST_SUITE_P(Linux, TheUpperCasedNameFindsItsFile, ::testing::ValuesIn(nameCases),
                         ByWhat());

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

class TheUpperCasedNameFindsItsFileInAnUnlistedFolder
    : public ::testing::TestWithParam<UnlistedCase> {};

TEST_P(TheUpperCasedNameFindsItsFileInAnUnlistedFolder, OnlyAsSpelt)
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

INSTANTIATE_TEST_SUITE_P(Linux, TheUpperCasedNameFindsItsFileInAnUnlistedFolder,
                         ::testing::ValuesIn(unlistedCases), ByWhat());

// DOS opens NUL, CON, PRN, AUX, COM1 to COM4, LPT1 to LPT3 and CLOCK$ as devices under any
// extension and in any folder, and cuts every part of a path to 8.3 without a word
// (LONGFILENAME.IMG would be LONGFILE.IMG, DISKETTE1 and DISKETTE2 one file). Such a name is
// an image that cannot be created or opened, and nothing is touched; a name DOS keeps as
// written, "." and ".." included, is used as it is. C: holds a file of each name DOS would
// take instead.
struct DosNameCase {
    const char* what;
    TransferType direction;
    const char* name;   // the image argument
    const char* shown;  // as announced
    const char* used;   // the file under C: read or written; empty when refused
};

const DosNameCase dosNameCases[] = {
    {"name of 12 letters written", DiskToImage, "longfilename", "LONGFILENAME.IMG", ""},
    {"name of 9 letters read", ImageToDisk, "diskette1", "DISKETTE1.IMG", ""},
    {"extension of 4 letters", DiskToImage, "disk.imgs", "DISK.IMGS", ""},
    {"second dot", DiskToImage, "disk.i.img", "DISK.I.IMG", ""},
    {"folder of 10 letters", DiskToImage, "longfolder\\disk", "LONGFOLDER\\DISK.IMG", ""},
    {"empty part of the path", DiskToImage, "c:\\\\disk", "C:\\\\DISK.IMG", ""},
    {"star", DiskToImage, "disk*", "DISK*.IMG", ""},
    {"question mark read", ImageToDisk, "dis?", "DIS?.IMG", ""},
    {"8.3 in full", DiskToImage, "abcdefgh.xyz", "ABCDEFGH.XYZ", "ABCDEFGH.XYZ"},
    {"dot and dot dot", ImageToDisk, "c:\\sub\\.\\..\\disk.img",
     "C:\\SUB\\.\\..\\DISK.IMG", "DISK.IMG"},
    {"forward slash, drive without root", DiskToImage, "c:sub/disk", "C:SUB/DISK.IMG",
     "SUB/DISK.IMG"},
    {"name ending in a dot", ImageToDisk, "disk.", "DISK.", "DISK"},
};

// The case run under DOSBox, C: holding a file of each name DOS would take instead.
void expectDosName(const DosNameCase& c)
{
    DosScratch machine;
    Disk disk{0, 1, 2, 9};
    std::string medium = mediumBytes(diskette360.bytes(), 2);
    DosMachine setup = withDiskette(machine, medium);
    mkdir(machine.c("SUB").c_str(), 0755);
    mkdir(machine.c("LONGFOLD").c_str(), 0755);
    uint32_t seed = 10;
    for (const char* file :
         {"NUL.IMG", "LONGFILE.IMG", "DISKETTE.IMG", "DISK.IMG", "DISK", "LONGFOLD/DISK.IMG",
          "DIS?.IMG"})
        writeFile(machine.c(file), mediumBytes(2 * 9 * S, seed++));
    const std::vector<std::string> harness{"ZANT.COM", "RUN.BAT", "STATUS.BAT", "IN.TXT",
                                           "OUT.TXT", "STATUS.TXT"};
    std::map<std::string, std::string> before = folderTree(machine.c(), harness);

    DosRun run =
        runZantCom(machine, setup, transferArguments(c.direction, diskArgument(disk), c.name));
    ASSERT_EQ(run.problem, "");

    std::string screen;
    std::map<std::string, std::string> after = before;
    std::string expectedMedium = medium;
    if (*c.used == '\0') {
        screen = imageRefused(c.direction, disk, c.shown).output;
        EXPECT_EQ(run.status, 1);
    } else {
        screen = expectedRun(c.direction, disk, c.shown, allGood).output;
        EXPECT_EQ(run.status, 0);
        if (c.direction == DiskToImage)
            after[c.used] = medium.substr(0, 2 * 9 * S);
        else
            expectedMedium.replace(0, 2 * 9 * S, before[c.used]);
    }
    EXPECT_TRUE(sameScreen(run.output, dosText(screen)));
    EXPECT_TRUE(folderTree(machine.c(), harness) == after) << "the files on C: are not as expected";
    EXPECT_TRUE(sameBytes(readFile(machine.dir / "medium.img"), expectedMedium)) << "medium";
}

class TheUpperCasedNameFindsItsFileAsDosKeepsIt : public ::testing::TestWithParam<DosNameCase> {};

TEST_P(TheUpperCasedNameFindsItsFileAsDosKeepsIt, IsUsedAsWrittenOrRefusedTouchingNothing)
{
    REQUIRE_DOS();
    expectDosName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Dos, TheUpperCasedNameFindsItsFileAsDosKeepsIt,
                         ::testing::ValuesIn(dosNameCases), ByWhat());

// --- What may be an image ------------------------------------------------------------------
// files.h: every platform refuses a directory and the drive's own medium under any of its
// names; Linux takes regular files, block devices, character devices and FIFOs (a FIFO:
// SignalsOnAWriteAreAFailedWrite's reader_takes_everything), DOS no device at all.

// An image file that cannot be used, on a drive 0 that is a 360 KB diskette file, refused once
// the operator has pressed Enter, with the drive untouched and nothing new in the image's
// folder. Links are Linux's and DOS's letters DOS's; the drive's own file under the name the
// drive has is refused on Linux, and copied onto itself under DOSBox, which cannot tell it
// (WhatMayBeAnImage.DosImagingADriveIntoItsOwnFileLeavesItAsItWas).
enum ImageKind { Missing, MissingFolder, MissingLetter, Folder, DriveItself, HardLinkToDrive,
                 SymlinkToDrive };

struct UnusableCase {
    const char* what;
    TransferType direction;
    ImageKind kind;
    const char* name;  // the image argument, as announced
    bool onLinux, onDos;
};

const UnusableCase unusableCases[] = {
    {"missing_image", ImageToDisk, Missing, "COPY.IMG", true, true},
    {"missing_folder", DiskToImage, MissingFolder, "NOWHERE/COPY.IMG", true, true},
    {"image_in_a_missing_folder", ImageToDisk, MissingFolder, "NOWHERE/COPY.IMG", false, true},
    {"new_image_on_a_missing_drive", DiskToImage, MissingLetter, "Q:\\COPY.IMG", false, true},
    {"folder_as_new_image", DiskToImage, Folder, "COPY.IMG", true, true},
    {"folder_as_image_to_write", ImageToDisk, Folder, "COPY.IMG", true, false},
    {"drive_itself_read", DiskToImage, DriveItself, "COPY.IMG", true, false},
    {"drive_itself_written", ImageToDisk, DriveItself, "COPY.IMG", true, false},
    {"hard_link_read", DiskToImage, HardLinkToDrive, "COPY.IMG", true, false},
    {"hard_link_written", ImageToDisk, HardLinkToDrive, "COPY.IMG", true, false},
    {"symlink_read", DiskToImage, SymlinkToDrive, "COPY.IMG", true, false},
    {"symlink_written", ImageToDisk, SymlinkToDrive, "COPY.IMG", true, false},
};

class WhatMayBeAnImage : public ::testing::TestWithParam<OnPlatform<UnusableCase>> {};

TEST_P(WhatMayBeAnImage, IsRefusedAfterTheConfirmationWithTheDriveUntouched)
{
    const UnusableCase& c = *GetParam().c;
    Platform platform = GetParam().platform;
    REQUIRE_PLATFORM(platform);
    DosScratch machine;
    std::string disk = mediumBytes(diskette360.bytes(), 2);
    DosMachine setup = withDiskette(machine, disk);
    std::string drive = machine.dir / "medium.img", image = machine.c(c.name);
    if (c.kind == DriveItself) {
        drive = image;
        setup.disks[0].image = drive;
        writeFile(drive, disk);
    }
    int made = 0;
    if (c.kind == Folder)
        made = mkdir(image.c_str(), 0755);
    if (c.kind == HardLinkToDrive)
        made = link(drive.c_str(), image.c_str());
    if (c.kind == SymlinkToDrive)
        made = symlink(drive.c_str(), image.c_str());
    ASSERT_EQ(made, 0) << strerror(errno);
    std::map<std::string, std::string> before = folderTree(machine.c());

    ZantRun run =
        runOn(platform, machine, setup, transferArguments(c.direction, "0:40:2:9", c.name));
    EXPECT_TRUE(sameScreen(
        run.output, screenOn(platform, imageRefused(c.direction, {0, 40, 2, 9}, c.name).output)));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(sameBytes(readFile(drive), disk));
    std::map<std::string, std::string> after = folderTree(machine.c());
    for (const char* harness : {"ZANT.COM", "RUN.BAT", "STATUS.BAT", "IN.TXT", "OUT.TXT",
                                "STATUS.TXT"})
        after.erase(harness);
    EXPECT_TRUE(after == before) << "the image's folder changed";
}

INSTANTIATE_ON_PLATFORMS(WhatMayBeAnImage, unusableCases);

// DOS opens NUL, CON, PRN, AUX, COM1 to COM4, LPT1 to LPT3 and CLOCK$ as devices under any
// extension and in any folder: such a name is an image that cannot be created or opened, and
// nothing is touched, not even a file of that name. Linux: not on this platform, where those
// names are files like any other.
const DosNameCase dosDeviceCases[] = {
    {"NUL with a file of that name read", ImageToDisk, "nul", "NUL.IMG", ""},
    {"NUL written", DiskToImage, "NUL", "NUL.IMG", ""},
    {"PRN written", DiskToImage, "prn", "PRN.IMG", ""},
    {"CON read", ImageToDisk, "con", "CON.IMG", ""},
    {"AUX read", ImageToDisk, "aux", "AUX.IMG", ""},
    {"LPT1 in a folder", DiskToImage, "sub\\lpt1", "SUB\\LPT1.IMG", ""},
    {"COM1 with an extension of its own", DiskToImage, "com1.bin", "COM1.BIN", ""},
    {"NUL on the root of C:", DiskToImage, "C:\\NUL", "C:\\NUL.IMG", ""},
};

class WhatMayBeAnImageNoDosDevice : public ::testing::TestWithParam<DosNameCase> {};

TEST_P(WhatMayBeAnImageNoDosDevice, IsRefusedTouchingNothing)
{
    REQUIRE_DOS();
    expectDosName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Dos, WhatMayBeAnImageNoDosDevice, ::testing::ValuesIn(dosDeviceCases),
                         ByWhat());

// The image name is refused both ways with a drive 0:1:2:9 on that medium: as the image of a
// read before it is emptied, as the source of a write before the drive is touched.
void expectRefusedBothWays(const TempDir& dir, const DriveFile& drive, const std::string& name)
{
    for (TransferType direction : {DiskToImage, ImageToDisk}) {
        SCOPED_TRACE(direction == DiskToImage ? name + " read into" : name + " written from");
        ZantRun run =
            runZant(transferArguments(direction, "0:1:2:9", name), optionsFor(dir.path, 0, drive));
        ExpectedRun expected = imageRefused(direction, {0, 1, 2, 9}, name);
        EXPECT_EQ(run.output, expected.output);
        EXPECT_EQ(run.status, expected.status);
    }
}

// A block device is the drive's medium under any name: its own node, or another node of it.
TEST(WhatMayBeAnImage, LinuxDeviceBehindTheDriveIsRefusedUnderAnyName)
{
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    std::string disk = patternBytes(18 * S, 2);
    writeFile(dir / "backing.bin", disk);
    LoopDevice loop;
    ASSERT_TRUE(loop.attach(dir / "backing.bin"));
    struct stat device;
    ASSERT_EQ(stat(loop.device.c_str(), &device), 0);
    ASSERT_EQ(symlink(loop.device.c_str(), (dir / "LINK.IMG").c_str()), 0);
    ASSERT_EQ(mknod((dir / "NODE.IMG").c_str(), S_IFBLK | 0600, device.st_rdev), 0);
    int probe = open((dir / "NODE.IMG").c_str(), O_RDONLY);
    ZANT_REQUIRE(probe >= 0, "device nodes cannot be opened in the scratch folder");
    close(probe);

    DriveFile drive{loop.device, "1:2:9"};
    for (const char* name : {"LINK.IMG", "NODE.IMG"})
        expectRefusedBothWays(dir, drive, name);
    loop.detach();
    EXPECT_TRUE(sameBytes(readFile(dir / "backing.bin"), disk));
}

// A loop device and the file behind it are one medium: neither may be the other's image. So is a
// loop device stacked on another, with the file at the bottom of the stack.
TEST(WhatMayBeAnImage, LinuxFileBehindALoopDeviceIsItsMedium)
{
    REQUIRE_LOOP_DEVICES();
    for (bool stacked : {false, true}) {
        SCOPED_TRACE(stacked ? "a loop device over a loop device over the file" : "a loop device over the file");
        TempDir dir;
        std::string disk = patternBytes(18 * S, 3);
        writeFile(dir / "DISK.IMG", disk);
        LoopDevice bottom, top;
        ASSERT_TRUE(bottom.attach(dir / "DISK.IMG"));
        if (stacked) {
            ASSERT_TRUE(top.attach(bottom.device));
        }
        std::string device = stacked ? top.device : bottom.device;
        ASSERT_EQ(symlink(device.c_str(), (dir / "LOOP.DEV").c_str()), 0);

        // The drive is the loop device; the image named is the file behind it.
        expectRefusedBothWays(dir, {device, "1:2:9"}, "DISK.IMG");
        // The drive is the file; the image named is the loop device over it.
        expectRefusedBothWays(dir, {dir / "DISK.IMG", "1:2:9"}, "LOOP.DEV");
        top.detach();
        bottom.detach();
        EXPECT_TRUE(sameBytes(readFile(dir / "DISK.IMG"), disk));
    }
}

// DOSBox keeps a diskette or a hard disk as an image file, often on a drive it serves itself.
// Imaging the drive into that very file rewrites it in place with the bytes just read from it,
// so it stays as it was, and the copy completes.
TEST(WhatMayBeAnImage, DosImagingADriveIntoItsOwnFileLeavesItAsItWas)
{
    REQUIRE_DOS();
    const struct {
        const char* disk;
        const Medium* medium;
    } cases[] = {{"0:80:2:18", &diskette144}, {"128:300:2:17", &hardDisk}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.medium->name);
        DosScratch machine;
        Disk disk = parseDisk(c.disk);
        std::string bytes = mediumBytes(c.medium->bytes(), 5);
        writeFile(machine.c("FLOPPY.IMG"), bytes);
        DosMachine setup;
        setup.disks.push_back(mounted(*c.medium, disk.drive, machine.c("FLOPPY.IMG")));

        DosRun run = runZantCom(machine, setup, {c.disk, "FLOPPY"});
        ASSERT_EQ(run.problem, "");
        ExpectedRun expected =
            expectDiskToImage(disk, "FLOPPY.IMG", bytes, dosboxDrive(*c.medium, disk, DiskToImage));
        EXPECT_TRUE(sameScreen(run.output, dosText(expected.output)));
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(sameBytes(readFile(machine.c("FLOPPY.IMG")), bytes));
    }
}

// A partition and its disk, a loop device and its file, and a partition of a loop device over
// a file hold the same bytes, and so does a loop device over a range of the file that overlaps
// them: none of them is the image of another, whichever way the copy goes, and nothing on the
// disk changes. Partitions of one disk that do not overlap are two media.
struct NamesCase {
    const char* what;
    TransferType direction;
    MediumName drive, image;
    bool refused;
};

const NamesCase namesCases[] = {
    {"disk_as_the_image_of_its_partition", DiskToImage, FirstPartition, TheDisk, true},
    {"disk_read_as_the_image_onto_its_partition", ImageToDisk, FirstPartition, TheDisk, true},
    {"partition_as_the_image_of_its_disk", DiskToImage, TheDisk, FirstPartition, true},
    {"partition_read_as_the_image_onto_its_disk", ImageToDisk, TheDisk, FirstPartition, true},
    {"file_as_the_image_of_a_partition_of_its_loop_device",
     DiskToImage, FirstPartition, TheDiskFile, true},
    {"partition_of_its_loop_device_read_onto_the_file",
     ImageToDisk, TheDiskFile, SecondPartition, true},
    {"overlapping_range_as_the_image_of_the_first_partition",
     DiskToImage, FirstPartition, OverlappingRange, true},
    {"overlapping_range_read_onto_the_second_partition",
     ImageToDisk, SecondPartition, OverlappingRange, true},
    {"second_partition_as_the_image_of_the_first",
     DiskToImage, FirstPartition, SecondPartition, false},
    {"first_partition_read_onto_the_second", ImageToDisk, SecondPartition, FirstPartition, false},
};

class WhatMayBeAnImageNotTheDriveUnderAnotherName : public ::testing::TestWithParam<NamesCase> {};

TEST_P(WhatMayBeAnImageNotTheDriveUnderAnotherName, OneMediumIsNeverItsOwnImage)
{
    const NamesCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    PartitionedDisk media;
    ASSERT_TRUE(media.attach(dir, 80));
    ASSERT_EQ(symlink(media.path(c.image).c_str(), (dir / "IMAGE.IMG").c_str()), 0);
    std::string before = readFile(media.file);
    const Disk& disk = PartitionedDisk::geometry(c.drive);

    ZantRun run = runZant(transferArguments(c.direction, diskArgument(disk), "IMAGE.IMG"),
                          optionsFor(dir.path, 0,
                                     {media.path(c.drive), PartitionedDisk::driveFor(c.drive)}));
    media.range.detach();
    media.disk.detach();
    ExpectedRun expected = c.refused ? imageRefused(c.direction, disk, "IMAGE.IMG")
                                     : expectedRun(c.direction, disk, "IMAGE.IMG", allGood);
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    // A copy between the partitions leaves the second one holding the first.
    std::string after = before;
    if (!c.refused)
        after.replace(SecondStart * S, PartSectors * S, before, FirstStart * S, PartSectors * S);
    EXPECT_TRUE(sameBytes(readFile(media.file), after));
}

INSTANTIATE_TEST_SUITE_P(Linux, WhatMayBeAnImageNotTheDriveUnderAnotherName,
                         ::testing::ValuesIn(namesCases), ByWhat());

// --- Standard output is never the image ---------------------------------------------------
// files.h: wherever the system can tell. On DOS, FreeDOS tells and DOSBox cannot: the runs SELF,
// RSELF and EMPTY of TheStandardHandlesOnTheDiskCopied.RealBiosLogNeverOnTheCopiedDiskette...

// The program run by the shell in dir on drive 0, Enter piped in and standard output sent where
// redirection says (">> LOG.TXT", "1<> /dev/loop0"): its exit status as the shell prints it.
std::string statusRedirected(const std::string& dir, const std::vector<std::string>& arguments,
                             const DriveFile& drive, const std::string& redirection)
{
    std::string status;
    runShell("cd " + shellQuoted(dir) + " && printf '\\r' | " + driveAssignments(0, drive) + " " +
                 shellQuoted(ZANT_BINARY) + " " + arguments[0] + " " + arguments[1] + " " +
                 redirection + "; echo $?",
             &status);
    return status;
}

// The program's own messages must never be copied: the file standard output goes to is refused
// as the image, whether the shell emptied it first or appends to it. Written, the messages
// would stand among its records; read, they would be written onto the drive.
TEST(StandardOutputIsNeverTheImage, LinuxFileThatStandardOutputGoesToIsRefused)
{
    TempDir dir;
    const std::string driveBytes = patternBytes(18 * S, 2);
    DriveFile drive = driveHolding(dir, "1:2:9", driveBytes);
    const struct {
        TransferType direction;
        const char* name;  // the image argument
        const char* shown;
        const char* redirection;
        const char* file;
        const char* kept;  // what the file holds before the program's output
    } cases[] = {
        {DiskToImage, "log.txt", "LOG.TXT", ">", "log.txt", ""},
        {DiskToImage, "log.txt", "LOG.TXT", ">>", "log.txt", "earlier lines\n"},
        {DiskToImage, "log", "LOG.IMG", ">", "LOG.IMG", ""},
        {ImageToDisk, "log.txt", "LOG.TXT", ">", "log.txt", ""},
        {ImageToDisk, "log.txt", "LOG.TXT", ">>", "log.txt", "earlier lines\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.direction == DiskToImage ? "written " : "read ") + c.name +
                     " " + c.redirection + " " + c.file);
        writeFile(dir / c.file, "earlier lines\n");
        std::vector<std::string> arguments = transferArguments(c.direction, "0:1:2:9", c.name);
        EXPECT_EQ(statusRedirected(dir.path, arguments, {"drive.bin", "1:2:9"},
                                   c.redirection + std::string(" ") + c.file),
                  "1\n");
        EXPECT_EQ(readFile(dir / c.file),
                  std::string(c.kept) + announcement(c.direction, {0, 1, 2, 9}, c.shown) +
                      (c.direction == DiskToImage ? creatFailed : openFailed));
        EXPECT_TRUE(sameBytes(readFile(drive.path), driveBytes)) << "the drive was written";
    }
}

// --- Never on the disk copied -------------------------------------------------------------
// files.h: an image in a file system that keeps its data on the drive's medium. Linux refuses
// the image written; DOS takes a file to lie on the drive of its letter, and refuses both ways.

// The image read into a file system mounted from the first partition: where some of that
// file system's bytes lie in the drive read, the image would change what it images, and is
// refused before it is made (creat() failed, nothing new in the file system, the disk as it
// was); a drive that lies apart from it is read into it.
struct InsideCase {
    const char* what;
    MediumName drive;
    bool refused;
};

const InsideCase insideCases[] = {
    {"partition_read_into_its_own_file_system", FirstPartition, true},
    {"disk_read_into_a_file_system_on_its_partition", TheDisk, true},
    {"disk_file_read_into_a_file_system_on_its_loop_device", TheDiskFile, true},
    {"overlapping_range_read_into_the_file_system", OverlappingRange, true},
    {"other_partition_read_into_the_file_system", SecondPartition, false},
};

class NeverOnTheDiskCopied : public ::testing::TestWithParam<InsideCase> {};

TEST_P(NeverOnTheDiskCopied, ImageInsideTheDriveIsRefusedWhereItsFileSystemLiesOnTheDrive)
{
    const InsideCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    PartitionedDisk media;
    ASSERT_TRUE(media.attach(dir, 86));
    std::string mounted = media.path(FirstPartition);
    ASSERT_EQ(runShell("mkfs.ext2 -q -F " + shellQuoted(mounted) + " >/dev/null 2>&1"), 0);
    Mount mount;
    ASSERT_TRUE(mount.mount("-t ext2 " + shellQuoted(mounted), dir / "mnt")) << mount.failure;
    ASSERT_EQ(runShell("sync"), 0);
    std::map<std::string, std::string> inside = folderTree(mount.dir);
    std::string before = readFile(media.file);

    // Two cylinders, so that the image fits in the small file system.
    Disk disk = PartitionedDisk::geometry(c.drive);
    disk.tracks = 2;
    ZantRun run = runZant({diskArgument(disk), "mnt/copy"},
                          optionsFor(dir.path, 0,
                                     {media.path(c.drive), PartitionedDisk::driveFor(c.drive)}));

    ExpectedRun expected = c.refused ? imageRefused(DiskToImage, disk, "MNT/COPY.IMG")
                                     : expectedRun(DiskToImage, disk, "MNT/COPY.IMG", allGood);
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    if (c.refused) {
        EXPECT_TRUE(folderTree(mount.dir) == inside) << "the drive's file system changed";
        EXPECT_TRUE(sameBytes(readFile(media.file), before));
    } else {
        EXPECT_TRUE(sameBytes(readFile(mount.dir + "/COPY.IMG"),
                              before.substr(SecondStart * S, diskBytes(disk))));
    }
}

INSTANTIATE_TEST_SUITE_P(Linux, NeverOnTheDiskCopied, ::testing::ValuesIn(insideCases), ByWhat());

// An image on the diskette drive being copied is refused before either is touched: A: for
// drive 0 (the boot diskette), B: for drive 1, the current drive for a name without a letter,
// for a read and for a write; B: is not touched while DOS sees it as its own drive.
TEST(NeverOnTheDiskCopied, RealBiosImageOnTheCopiedDisketteIsAnImageThatCannotBeHad)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    const Disk a{0, 80, 2, 9}, b{1, 80, 2, 18};
    std::string diskette = fatDiskette(dir, "b.img", {{"OWN.IMG", patternBytes(9216, 5)}});
    std::string before = readFile(diskette);
    PcMachine machine;
    machine.b.image = diskette;
    machine.timeoutSeconds = 60;
    // The batch file runs from C:, so the run from A: names C: for its program and files.
    PcStep fromA = zantStep("CURRENT", {});
    fromA.line = "A:\r\n" +
                 dosCommandLine("C:\\ZANT", transferArguments(DiskToImage, diskArgument(a), "SELF")) +
                 " <C:\\CURRENT.IN >C:\\CURRENT.OUT\r\nC:";
    PcRun run = runPc(dir, machine,
                      {zantStep("ASELF", transferArguments(DiskToImage, diskArgument(a), "A:\\SELF")),
                       zantStep("BSELF", transferArguments(DiskToImage, diskArgument(b), "B:\\SELF")),
                       zantStep("BOWN", transferArguments(ImageToDisk, diskArgument(b), "B:\\OWN.IMG")),
                       fromA,
                       zantStep("AOWN", transferArguments(ImageToDisk, diskArgument(a),
                                                          "A:\\AUTOEXEC.BAT"))});
    ASSERT_FINISHED(run);
    expectRun(run, "ASELF", imageRefused(DiskToImage, a, "A:\\SELF.IMG"));
    expectRun(run, "BSELF", imageRefused(DiskToImage, b, "B:\\SELF.IMG"));
    expectRun(run, "BOWN", imageRefused(ImageToDisk, b, "B:\\OWN.IMG"));
    expectRun(run, "CURRENT", imageRefused(DiskToImage, a, "SELF.IMG"));
    expectRun(run, "AOWN", imageRefused(ImageToDisk, a, "A:\\AUTOEXEC.BAT"));
    EXPECT_TRUE(sameBytes(readFile(diskette), before)) << "B:";
    EXPECT_TRUE(sameBytes(readFile(run.bootDiskette), readFile(run.bootDisketteAtStart))) << "A:";
}

// With one diskette drive DOS has A: and B: answer for it: an image on either is on the
// diskette in drive 0, and DOS is not made to ask for the diskette of B:.
TEST(NeverOnTheDiskCopied, RealBiosImageOnEitherLetterOfTheOneDriveOfAPc)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    const Disk a{0, 80, 2, 9};
    PcMachine machine;
    machine.oneDisketteDrive = true;
    machine.typing = {{"drive B", {"ret"}}, {"drive A", {"ret"}}};
    machine.timeoutSeconds = 60;
    PcRun run = runPc(dir, machine,
                      {zantStep("TOB", transferArguments(DiskToImage, diskArgument(a), "B:\\PH")),
                       zantStep("FROMB", transferArguments(ImageToDisk, diskArgument(a),
                                                           "B:\\AUTOEXEC.BAT"))});
    ASSERT_FINISHED(run);
    EXPECT_TRUE(run.typed.empty()) << "DOS asked for a diskette";
    expectRun(run, "TOB", imageRefused(DiskToImage, a, "B:\\PH.IMG"));
    expectRun(run, "FROMB", imageRefused(ImageToDisk, a, "B:\\AUTOEXEC.BAT"));
    EXPECT_TRUE(sameBytes(readFile(run.bootDiskette), readFile(run.bootDisketteAtStart))) << "A:";
}

// A run as typed at the prompt: the program and its arguments, then the redirections.
PcStep redirectedStep(const std::string& name, TransferType direction, const Disk& disk,
                      const std::string& image, const std::string& redirections,
                      const std::string& program = "ZANT")
{
    PcStep step = zantStep(name, {});
    step.line = dosCommandLine(program, transferArguments(direction, diskArgument(disk), image)) +
                " " + redirections;
    return step;
}

// Which hard disk a letter lies on is FreeDOS's own table of its drives: with D: the partition
// of drive 81h, an image on D: is refused for 81h both ways, and so is the log on D:; C: lies on
// 80h, so an image there of 81h is allowed, and one of 80h is refused both ways. Before, the
// image was written into the partition of the disk being read, or read while the disk under it
// was overwritten.
TEST(NeverOnTheDiskCopied, RealBiosImageAndLogOnTheCopiedHardDiskAreRefused)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    const Disk d{0x81, 2, 16, 63}, c{0x80, 2, 16, 63};
    const std::string held = patternBytes(diskBytes(d), 14);
    std::string disk = fatHardDisk(dir, "d.img", {{"HD.IMG", held}});
    std::string before = readFile(disk);
    PcMachine machine;
    machine.hardDisk = disk;
    machine.files["CW.IMG"] = patternBytes(diskBytes(c), 15);
    machine.timeoutSeconds = 60;
    PcRun run = runPc(
        dir, machine,
        {zantStep("OTHER", transferArguments(DiskToImage, diskArgument(d), "OTHER")),
         zantStep("DR", transferArguments(DiskToImage, diskArgument(d), "D:\\NEW")),
         zantStep("DW", transferArguments(ImageToDisk, diskArgument(d), "D:\\HD")),
         redirectedStep("DLOG", DiskToImage, d, "DLOG", "<DLOG.IN >D:\\DLOG.TXT"),
         zantStep("CR", transferArguments(DiskToImage, diskArgument(c), "CR")),
         zantStep("CW", transferArguments(ImageToDisk, diskArgument(c), "CW"))});
    ASSERT_FINISHED(run);
    expectRun(run, "OTHER", expectedRun(DiskToImage, d, "OTHER.IMG", allGood));
    EXPECT_TRUE(sameBytes(run.file("OTHER.IMG"), before.substr(0, diskBytes(d))));
    expectRun(run, "DR", imageRefused(DiskToImage, d, "D:\\NEW.IMG"));
    expectRun(run, "DW", imageRefused(ImageToDisk, d, "D:\\HD.IMG"));
    EXPECT_TRUE(sameScreen(disketteFile(fatPartition(disk), "DLOG.TXT"),
                           dosText(imageRefused(DiskToImage, d, "DLOG.IMG").output)));
    EXPECT_EQ(run.results["DLOG"].status, 1);
    expectRun(run, "CR", imageRefused(DiskToImage, c, "CR.IMG"));
    expectRun(run, "CW", imageRefused(ImageToDisk, c, "CW.IMG"));
    for (const char* name : {"DLOG.IMG", "CR.IMG"})
        EXPECT_FALSE(fileExists(run.folder + "/" + name)) << name;
    EXPECT_TRUE(sameBytes(disketteFile(fatPartition(disk), "HD.IMG"), held));
    EXPECT_EQ(disketteFile(fatPartition(disk), "NEW.IMG"), "");
    EXPECT_TRUE(cleanFatPartition(disk));
}

// --- The standard handles on the disk copied ----------------------------------------------
// files.h: a platform's choice. DOS refuses the image where standard input, output or error is a
// file on the drive's medium; Linux where standard output is that medium itself, and otherwise
// refuses the drive's writes while a file system on it is mounted (DriveInUse in
// loop_device_test).

// A run with one standard handle on a file of B: (NAME.TXT, or CR.TXT for input): the shell's <
// or > for input and output, WITHOUT.COM for standard error. Its image is NAME.IMG on C:, and
// for a write NEW.IMG.
struct HandleOnB {
    const char* name;
    TransferType direction;
    unsigned handle;
};

std::string imageOf(const HandleOnB& h)
{
    return h.direction == DiskToImage ? h.name + std::string(".IMG") : "NEW.IMG";
}

PcStep step(const HandleOnB& h, const Disk& disk)
{
    std::string own = std::string("B:\\") + h.name + ".TXT", name = h.name;
    if (h.handle == 0)
        return redirectedStep(name, h.direction, disk, imageOf(h), "<B:\\CR.TXT >" + name + ".OUT");
    if (h.handle == 1)
        return redirectedStep(name, h.direction, disk, imageOf(h), "<" + name + ".IN >" + own);
    return redirectedStep(name, h.direction, disk, imageOf(h), "<" + name + ".IN >" + name + ".OUT",
                          "WITHOUT 2=" + own + " ZANT.COM");
}

// A run whose standard input, output or error is a file on the diskette being copied is
// refused as the image on that diskette is, before either is touched, in both directions: DOS
// would write the log, and its folder entry at the close, over the diskette just written
// ("Copy Complete", and then sectors of the new diskette and a folder entry lost), or into the
// diskette while it is read. A log on the other diskette drive is allowed. Nor may standard
// output be the image itself, whose records the log would stand among (status 0, an image of
// progress text), or which, read, would put the log onto the diskette written; an existing
// empty image beside the new empty log is another file.
TEST(TheStandardHandlesOnTheDiskCopied, RealBiosLogNeverOnTheCopiedDisketteNorInTheImage)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    const Disk b{1, 80, 2, 18}, part{1, 2, 2, 18};
    const std::string readme = "The diskette's own file.\r\n";
    std::string diskette = fatDiskette(dir, "b.img", {{"README.TXT", readme}, {"CR.TXT", "\r"}});
    std::string before = readFile(diskette);
    PcMachine machine;
    machine.b.image = diskette;
    machine.files["NEW.IMG"] = patternBytes(diskBytes(b), 12);
    machine.files["EMPTY.IMG"] = "";
    machine.files["WITHOUT.COM"] = readFile(ZANT_WITHOUT);
    machine.timeoutSeconds = 60;
    const HandleOnB onB[] = {{"R0", DiskToImage, 0}, {"W0", ImageToDisk, 0},
                             {"R1", DiskToImage, 1}, {"W1", ImageToDisk, 1},
                             {"R2", DiskToImage, 2}, {"W2", ImageToDisk, 2}};
    // B: is read as it was before DOS wrote any log onto it.
    std::vector<PcStep> steps{
        redirectedStep("OTHER", DiskToImage, part, "OTHER", "<OTHER.IN >A:\\OTHER.TXT"),
        zantStep("SELF", transferArguments(DiskToImage, diskArgument(part), "SELF.OUT")),
        zantStep("EMPTY", transferArguments(DiskToImage, diskArgument(part), "EMPTY"))};
    for (const HandleOnB& h : onB)
        steps.push_back(step(h, b));
    steps.push_back(
        zantStep("RSELF", transferArguments(ImageToDisk, diskArgument(part), "RSELF.OUT")));

    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    for (const HandleOnB& h : onB) {
        SCOPED_TRACE(h.name);
        std::string output = h.handle == 1 ? disketteFile(diskette, h.name + std::string(".TXT"))
                                           : run.results[h.name].output;
        EXPECT_TRUE(sameScreen(output, dosText(imageRefused(h.direction, b, imageOf(h)).output)));
        EXPECT_EQ(run.results[h.name].status, 1);
        if (h.direction == DiskToImage) {
            EXPECT_FALSE(fileExists(run.folder + "/" + imageOf(h)));
        }
    }
    EXPECT_TRUE(cleanFatDiskette(diskette));
    EXPECT_EQ(disketteFile(diskette, "README.TXT"), readme);
    EXPECT_EQ(disketteFile(diskette, "CR.TXT"), "\r");

    const std::string first = before.substr(0, diskBytes(part));
    EXPECT_TRUE(sameScreen(disketteFile(run.bootDiskette, "OTHER.TXT"),
                           dosText(expectedRun(DiskToImage, part, "OTHER.IMG", allGood).output)));
    EXPECT_EQ(run.results["OTHER"].status, 0);
    EXPECT_TRUE(sameBytes(run.file("OTHER.IMG"), first));
    expectRun(run, "SELF", imageRefused(DiskToImage, part, "SELF.OUT"));
    expectRun(run, "RSELF", imageRefused(ImageToDisk, part, "RSELF.OUT"));
    expectRun(run, "EMPTY", expectedRun(DiskToImage, part, "EMPTY.IMG", allGood));
    EXPECT_TRUE(sameBytes(run.file("EMPTY.IMG"), first));
}

// With one diskette drive, a log on B: is on the diskette in drive 0, whichever letter DOS has
// it answer to: refused both ways, with DOS's prompts for the diskette answered, and the boot
// diskette keeps every file it had.
TEST(TheStandardHandlesOnTheDiskCopied, RealBiosLogOnEitherLetterOfTheOneDriveOfAPc)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    const Disk a{0, 80, 2, 9};
    PcMachine machine;
    machine.oneDisketteDrive = true;
    machine.typing = {{"drive B", {"ret"}}, {"drive A", {"ret"}}};
    machine.files["NEW.IMG"] = patternBytes(diskBytes(a), 13);
    machine.timeoutSeconds = 60;
    const HandleOnB logs[] = {{"PR", DiskToImage, 1}, {"PW", ImageToDisk, 1}};
    PcRun run = runPc(dir, machine, {step(logs[0], a), step(logs[1], a)});
    ASSERT_FINISHED(run);
    for (const HandleOnB& h : logs) {
        SCOPED_TRACE(h.name);
        EXPECT_TRUE(sameScreen(disketteFile(run.bootDiskette, h.name + std::string(".TXT")),
                               dosText(imageRefused(h.direction, a, imageOf(h)).output)));
        EXPECT_EQ(run.results[h.name].status, 1);
    }
    EXPECT_FALSE(fileExists(run.folder + "/PR.IMG"));
    EXPECT_EQ(fatFindings(run.bootDiskette), fatFindings(run.bootDisketteAtStart));
    EXPECT_EQ(disketteFile(run.bootDiskette, "AUTOEXEC.BAT"),
              disketteFile(run.bootDisketteAtStart, "AUTOEXEC.BAT"));
}

// Standard output on the drive's own medium, its file or a loop device over it, would put the
// program's lines among the tracks copied: through `>>` at the file's end, through `1<>` over
// the first track. Once Enter is pressed the image is refused, both ways: the medium keeps every
// byte past the lines already printed, and an image to write is not written.
struct OutputOnDriveCase {
    const char* what;
    TransferType direction;
    bool loopDevice;  // the drive and standard output a loop device over the drive's file
};

const OutputOnDriveCase outputOnDriveCases[] = {
    {"drive_file_read", DiskToImage, false},
    {"drive_file_written", ImageToDisk, false},
    {"loop_device_read", DiskToImage, true},
    {"loop_device_written", ImageToDisk, true},
};

class TheStandardHandlesOnTheDiskCopiedAreRefused
    : public ::testing::TestWithParam<OutputOnDriveCase> {};

TEST_P(TheStandardHandlesOnTheDiskCopiedAreRefused, StandardOutputOnTheDrivesMediumRefusesTheImage)
{
    const OutputOnDriveCase& c = GetParam();
    if (c.loopDevice) {
        REQUIRE_LOOP_DEVICES();
    }
    TempDir dir;
    const Disk disk{0, 1, 2, 9};
    const std::string before = patternBytes(2 * Record, 60), image = patternBytes(2 * Record, 61);
    DriveFile drive = driveHolding(dir, "1:2:9", before);
    writeFile(dir / "NEW.IMG", image);
    LoopDevice loop;
    if (c.loopDevice) {
        ASSERT_TRUE(loop.attach(drive.path));
    }
    const std::string medium = c.loopDevice ? loop.device : drive.path;
    const std::string imageName = c.direction == DiskToImage ? "COPY.IMG" : "NEW.IMG";
    std::vector<std::string> arguments = transferArguments(c.direction, diskArgument(disk),
                                                           imageName.substr(0, imageName.find('.')));
    std::string status = statusRedirected(dir.path, arguments, {medium, "1:2:9"},
                                          (c.loopDevice ? "1<> " : ">> ") + shellQuoted(medium));
    loop.detach();

    const std::string lines = imageRefused(c.direction, disk, imageName).output;
    const std::string expected = c.loopDevice ? lines + before.substr(lines.size()) : before + lines;
    EXPECT_EQ(status, "1\n");
    EXPECT_TRUE(sameBytes(readFile(drive.path), expected));
    EXPECT_FALSE(fileExists(dir / "COPY.IMG"));
    EXPECT_TRUE(sameBytes(readFile(dir / "NEW.IMG"), image));
}

INSTANTIATE_TEST_SUITE_P(Linux, TheStandardHandlesOnTheDiskCopiedAreRefused,
                         ::testing::ValuesIn(outputOnDriveCases), ByWhat());

// --- Checked before anything changes ------------------------------------------------------
// files.h: an existing image emptied only once it has passed every check, and a file the run
// created and then refused removed again. The refusals of the other duties leave an existing
// image as it was (WhatMayBeAnImage, TheUpperCasedNameFindsItsFile, the live file systems of
// loop_device_test).

// Named by the drive's variable before it exists, the new image is the drive's medium once it is
// made: it is refused, and the empty file the run made is removed again.
TEST(CheckedBeforeAnythingChanges, LinuxNewFileThatIsTheDrivesMediumIsRemovedAgain)
{
    TempDir dir;
    ASSERT_EQ(symlink((dir / "NEW.IMG").c_str(), (dir / "drive.link").c_str()), 0);
    for (const char* drivePath : {"NEW.IMG", "drive.link"}) {
        SCOPED_TRACE(drivePath);
        ZantRun run =
            runZant({"0:1:2:9", "new"}, optionsFor(dir.path, 0, {dir / drivePath, "1:2:9"}));
        EXPECT_EQ(run.output, announcement(DiskToImage, {0, 1, 2, 9}, "NEW.IMG") + creatFailed);
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(fileExists(dir / "NEW.IMG")) << "the refused image was left behind";
    }
}

// --- Held against other runs --------------------------------------------------------------
// files.h: where several runs may go on at once. DOS: not on this platform, which runs one
// program at a time.

// Two runs over one file, SHARED.IMG, each with it as its image or as its drive, and with a file
// of its own on the other side. The first run is held in the middle of its copy by its own
// progress lines, some 200 KB of them, which fill the pipe of its output until it is finished;
// the second runs from start to end meanwhile, once the first has done its first track. Then the
// first completes.
struct SharedFileRole {
    bool writes;   // else reads the shared file
    bool asImage;  // else as its drive
};

struct TwoRunsCase {
    const char* what;
    SharedFileRole first, second;
};

constexpr SharedFileRole WritesImage{true, true}, WritesDrive{true, false},
    ReadsImage{false, true}, ReadsDrive{false, false};

const TwoRunsCase twoRunsCases[] = {
    {"image_written_then_written_as_image", WritesImage, WritesImage},
    {"image_written_then_written_as_drive", WritesImage, WritesDrive},
    {"drive_written_then_written_as_image", WritesDrive, WritesImage},
    {"drive_written_then_written_as_drive", WritesDrive, WritesDrive},
    {"image_read_then_written_as_image", ReadsImage, WritesImage},
    {"image_read_then_written_as_drive", ReadsImage, WritesDrive},
    {"drive_read_then_written_as_image", ReadsDrive, WritesImage},
    {"drive_read_then_written_as_drive", ReadsDrive, WritesDrive},
    {"image_read_then_read_as_image", ReadsImage, ReadsImage},
    {"drive_read_then_read_as_drive", ReadsDrive, ReadsDrive},
    {"drive_written_then_read_as_drive", WritesDrive, ReadsDrive},
    {"drive_written_then_read_as_image", WritesDrive, ReadsImage},
};

// One run's side of the case: what it is asked to do, and the file it has of its own.
struct RunOverSharedFile {
    TransferType direction;
    std::string image;  // as the program names it
    std::string own;    // its own file, the other side of the copy
    ZantOptions options;
};

RunOverSharedFile runOverSharedFile(const TempDir& dir, SharedFileRole role, const char* own)
{
    RunOverSharedFile run;
    run.direction = role.writes == role.asImage ? DiskToImage : ImageToDisk;
    std::string ownImage = std::string(own) + ".IMG";
    run.image = role.asImage ? "SHARED.IMG" : ownImage;
    run.own = dir / (role.asImage ? std::string(own) + ".bin" : ownImage);
    std::string drive = role.asImage ? run.own : dir / "SHARED.IMG";
    run.options = optionsFor(dir.path, 0, {drive, "1024:8:1"});
    return run;
}

class HeldAgainstOtherRuns : public ::testing::TestWithParam<TwoRunsCase> {};

// A second run that would write what the first run reads or writes is refused: for a drive file
// on every track (AAh), for an image before it is emptied (creat() failed). Reading what the
// first run reads or writes is allowed. Nothing of the second run reaches what the first run
// reads or writes.
TEST_P(HeldAgainstOtherRuns, OnlyTheSecondWriterIsRefused)
{
    const TwoRunsCase& c = GetParam();
    TempDir dir;
    Disk disk{0, 1024, 8, 1};
    std::string shared = patternBytes(8192 * S, 70), first = patternBytes(8192 * S, 71),
                second = patternBytes(8192 * S, 72);
    RunOverSharedFile one = runOverSharedFile(dir, c.first, "FIRST");
    RunOverSharedFile two = runOverSharedFile(dir, c.second, "SECOND");
    writeFile(dir / "SHARED.IMG", shared);
    writeFile(one.own, first);
    writeFile(two.own, second);

    StartedZant held =
        startConfirmedZant(transferArguments(one.direction, "0:1024:8:1", one.image), one.options);
    std::string firstTrack = firstProgressLine(held.output);
    bool locked = lockedByAnother(dir / "SHARED.IMG");
    ZantRun secondRun =
        runZant(transferArguments(two.direction, "0:1024:8:1", two.image), two.options);
    ZantRun completed = finishZant(held, "");
    completed.output.insert(0, firstTrack);
    ASSERT_TRUE(locked) << "the first run never held SHARED.IMG";

    std::string secondImage = c.second.asImage ? "SHARED.IMG" : "SECOND.IMG";
    ExpectedRun expected = expectedRun(two.direction, disk, secondImage, allGood);
    if (c.second.writes && c.second.asImage)
        expected = imageRefused(DiskToImage, disk, secondImage);
    else if (c.second.writes)
        expected = expectedRun(ImageToDisk, disk, secondImage, everyTrack(0xAA));
    EXPECT_EQ(secondRun.output, expected.output);
    EXPECT_EQ(secondRun.status, expected.status);
    std::string firstImage = c.first.asImage ? "SHARED.IMG" : "FIRST.IMG";
    EXPECT_EQ(completed.output, expectedRun(one.direction, disk, firstImage, allGood).output);
    EXPECT_EQ(completed.status, 0);
    // The first run's copy is whole, and the second wrote nothing but its own file, when it
    // read: sector by sector what SHARED.IMG held then, before or after the first run wrote it.
    std::string copied = c.first.writes ? first : shared;
    EXPECT_TRUE(sameBytes(readFile(dir / "SHARED.IMG"), copied)) << "SHARED.IMG";
    EXPECT_TRUE(sameBytes(readFile(one.own), copied)) << one.own;
    std::string got = readFile(two.own);
    ASSERT_EQ(got.size(), second.size()) << two.own;
    for (size_t at = 0; at < got.size(); at += S) {
        bool before = got.compare(at, S, c.second.writes ? second : shared, at, S) == 0;
        bool after = c.first.writes && !c.second.writes && got.compare(at, S, first, at, S) == 0;
        ASSERT_TRUE(before || after) << two.own << ", sector " << at / S;
    }
}

INSTANTIATE_TEST_SUITE_P(Linux, HeldAgainstOtherRuns, ::testing::ValuesIn(twoRunsCases), ByWhat());

// --- Other users' planted files -----------------------------------------------------------
// files.h: where other users may lay files in a shared folder, and as interrupt13.h says of a
// drive file (other users' planted drive files): each case here writes the planted file as the
// image and as the drive. DOS: not on this platform, which has one user.

constexpr uid_t RootId = 0, NobodyId = 65534, OtherId = 65533;
const Disk disk{0, 1, 2, 9};  // two records of nine sectors, the whole medium of every drive here

// Where the kernel keeps a rule of shared folders itself (fs.protected_symlinks, _regular,
// _fifos), it would hide whether the program keeps it: the kernel's are turned off for a test
// and set back however the test ends. A process of its own keeps the values they had and waits
// on a pipe whose other end only the test holds; at the pipe's end (the test done, or its
// program killed, even by ctest's time limit, which ends the test's children with it) it sets
// them back, and then closes a pipe of its own that the test waits on. It is started outside
// the test's session and process tree, so that neither Ctrl-C nor the time limit ends it first.
class KernelRulesOff {
public:
    explicit KernelRulesOff(const std::vector<std::string>& names)
    {
        expectRunningAlone("turns the kernel's rules of shared folders off");
        for (const std::string& name : names)
            kept.push_back({"/proc/sys/fs/" + name, readFile("/proc/sys/fs/" + name)});
        int finished[2], restored[2];
        if (pipe2(finished, O_CLOEXEC) != 0)
            return;
        if (pipe2(restored, O_CLOEXEC) != 0) {
            close(finished[0]);
            close(finished[1]);
            return;
        }
        if (!startKeeper(finished, restored)) {
            close(finished[1]);
            return;
        }
        finishedFd = finished[1];
        restoredFd = restored[0];
        off = true;
        for (const auto& [setting, value] : kept)
            off = off && !value.empty() && setTo(setting, "0\n") && readFile(setting) == "0\n";
    }
    ~KernelRulesOff()
    {
        if (finishedFd < 0)
            return;
        close(finishedFd);
        waitForEnd(restoredFd);
        close(restoredFd);
    }
    KernelRulesOff(const KernelRulesOff&) = delete;
    KernelRulesOff& operator=(const KernelRulesOff&) = delete;
    bool off = false;

private:
    static bool setTo(const std::string& setting, const std::string& value)
    {
        FILE* file = fopen(setting.c_str(), "w");
        bool written = file && fputs(value.c_str(), file) >= 0;
        return file && fclose(file) == 0 && written;
    }
    static void waitForEnd(int fd)
    {
        char byte;
        ssize_t got;
        do
            got = read(fd, &byte, 1);
        while (got != 0 && (got > 0 || errno == EINTR));
    }
    // The keeper, a grandchild left to init, with nothing of the test's output: it sets the
    // values back at the end of `finished` and ends, which ends `restored`. The test keeps the
    // other ends.
    bool startKeeper(const int finished[2], const int restored[2])
    {
        pid_t child = fork();
        if (child == 0) {
            if (fork() == 0) {
                setsid();
                int null = open("/dev/null", O_RDWR);
                for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
                    dup2(null, fd);
                close(finished[1]);
                close(restored[0]);
                waitForEnd(finished[0]);
                for (const auto& [setting, value] : kept)
                    setTo(setting, value);
            }
            _exit(0);
        }
        int status = 0;
        bool started = child > 0 && waitpid(child, &status, 0) == child;
        close(finished[0]);
        close(restored[1]);
        if (!started)
            close(restored[0]);
        return started;
    }
    std::vector<std::pair<std::string, std::string>> kept;
    int finishedFd = -1, restoredFd = -1;
};

// A folder, sticky and writable by all as /tmp is unless the case says otherwise, and a link
// in it, each owned as the case says, to a file of root's in a folder of root's, or to that
// folder. The program is run by root.
struct LinkCase {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool toFolder;  // the link stands for the folder on the way, else for the file itself
    bool followed;
};

const LinkCase linkCases[] = {
    {"another_users_link_to_the_file", 01777, RootId, NobodyId, false, false},
    {"another_users_link_to_a_folder_on_the_way", 01777, RootId, NobodyId, true, false},
    {"another_users_link_in_a_third_users_folder", 01777, NobodyId, OtherId, false, false},
    {"callers_own_link", 01777, NobodyId, RootId, false, true},
    {"folder_owners_link", 01777, NobodyId, NobodyId, false, true},
    {"folder_owners_link_to_a_folder_on_the_way", 01777, NobodyId, NobodyId, true, true},
    {"another_users_link_in_a_folder_that_is_not_sticky", 0777, RootId, NobodyId, false, true},
    {"another_users_link_in_a_sticky_folder_not_writable_by_all", 01775, RootId, NobodyId, false,
     true},
};

class OtherUsersPlantedFilesAsLinks : public ::testing::TestWithParam<LinkCase> {};

// As the image, a link not followed is an image that cannot be created or opened; as a drive
// file, a drive that cannot be had (80h on every track). Either way its target is unchanged,
// and no other file is read or written in its place.
TEST_P(OtherUsersPlantedFilesAsLinks, AreFollowedOnlyAsTheKernelsRuleAllows)
{
    const LinkCase& c = GetParam();
    ZANT_REQUIRE(isRoot(), "links owned by other users need root");
    KernelRulesOff kernelRule({"protected_symlinks"});
    ZANT_REQUIRE(kernelRule.off, "fs.protected_symlinks is set and cannot be turned off");
    TempDir dir;
    std::string shared = dir / "shared", target = dir / "private/target.bin";
    ASSERT_EQ(mkdir((dir / "private").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0) << strerror(errno);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    std::string link = c.toFolder ? shared + "/backups" : shared + "/floppy.img";
    ASSERT_EQ(symlink(c.toFolder ? (dir / "private").c_str() : target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0) << strerror(errno);
    // The names root asks for: the image case-insensitively, the drive file as spelt.
    std::string imageArg = c.toFolder ? "backups/target.bin" : "floppy";
    std::string shown = c.toFolder ? "BACKUPS/TARGET.BIN" : "FLOPPY.IMG";
    std::string drivePath = c.toFolder ? "backups/target.bin" : "floppy.img";

    const std::string targetBytes = patternBytes(2 * Record, 60);
    const std::string otherBytes = patternBytes(2 * Record, 61);  // the drive, or the image
    for (bool asImage : {true, false}) {
        for (TransferType direction : {DiskToImage, ImageToDisk}) {
            SCOPED_TRACE(std::string(asImage ? "as the image" : "as the drive file") +
                         (direction == DiskToImage ? ", a disk read" : ", a disk written"));
            writeFile(target, targetBytes);
            std::string other = asImage ? dir / "drive.bin" : shared + "/COPY.IMG";
            writeFile(other, otherBytes);
            DriveFile drive{asImage ? other : drivePath, "1:2:9"};
            std::string image = asImage ? imageArg : "COPY.IMG";
            ZantRun run = runZant(transferArguments(direction, "0:1:2:9", image),
                                  optionsFor(shared, 0, drive));

            // What is read lands in what is written, unless the link is not followed.
            bool readsTarget = asImage == (direction == ImageToDisk);
            std::string read = readsTarget ? targetBytes : otherBytes;
            ExpectedRun expected;
            if (c.followed)
                expected = expectedRun(direction, disk, asImage ? shown : image, allGood);
            else if (asImage)
                expected = imageRefused(direction, disk, shown);
            else
                expected = expectedRun(direction, disk, image, everyTrack(0x80));
            EXPECT_EQ(run.output, expected.output);
            EXPECT_EQ(run.status, expected.status);
            std::string keptTarget = c.followed && !readsTarget ? read : targetBytes;
            std::string keptOther = c.followed && readsTarget ? read : otherBytes;
            // A drive that cannot be had is read as zeros into the image.
            if (!c.followed && !asImage && direction == DiskToImage)
                keptOther = std::string(2 * Record, '\0');
            EXPECT_TRUE(sameBytes(readFile(target), keptTarget)) << "the link's target";
            EXPECT_TRUE(sameBytes(readFile(other), keptOther)) << other;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Linux, OtherUsersPlantedFilesAsLinks, ::testing::ValuesIn(linkCases),
                         ByWhat());

// A link to a file that is not there yet would have the run create it wherever another user
// chose: it is refused before anything is created.
TEST(OtherUsersPlantedFiles, LinuxAnotherUsersLinkToNoFileCreatesNothing)
{
    ZANT_REQUIRE(isRoot(), "links owned by other users need root");
    KernelRulesOff kernelRule({"protected_symlinks"});
    ZANT_REQUIRE(kernelRule.off, "fs.protected_symlinks is set and cannot be turned off");
    TempDir dir;
    std::string shared = dir / "shared", planted = dir / "private/PLANTED.IMG";
    ASSERT_EQ(mkdir((dir / "private").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(symlink(planted.c_str(), (shared + "/floppy.img").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/floppy.img").c_str(), NobodyId, NobodyId), 0) << strerror(errno);
    DriveFile drive = driveHolding(dir, "1:2:9", patternBytes(2 * Record, 62));

    ZantRun run = runZant({"0:1:2:9", "floppy"}, optionsFor(shared, 0, drive));
    EXPECT_EQ(run.output, imageRefused(DiskToImage, disk, "FLOPPY.IMG").output);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fileExists(planted)) << "the run created the file the link names";
}

// A folder as the case says, and in it an existing regular file or FIFO, each owned as the case
// says; the program is run by root. With the kernel's own rules off, the program's alone decide.
struct PlantedCase {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t fileOwner;
    bool written;  // else refused for writing
};

const PlantedCase plantedCases[] = {
    {"another_users", 01777, RootId, NobodyId, false},
    {"another_users_in_a_third_users_folder", 01777, NobodyId, OtherId, false},
    {"another_users_in_a_sticky_folder_its_group_may_write", 01770, RootId, NobodyId, false},
    {"the_callers_own", 01777, NobodyId, RootId, true},
    {"the_folder_owners", 01777, NobodyId, NobodyId, true},
    {"another_users_in_a_folder_that_is_not_sticky", 0777, RootId, NobodyId, true},
    {"another_users_in_a_sticky_folder_only_its_owner_may_write", 01755, RootId, NobodyId,
     true},
};

// The shared folder of the case, with the kernel's own rules off while the test runs.
class OtherUsersPlantedFiles : public ::testing::TestWithParam<PlantedCase> {
protected:
    void SetUp() override
    {
        const PlantedCase& c = GetParam();
        ZANT_REQUIRE(isRoot(), "files owned by other users need root");
        ZANT_REQUIRE(kernelRules.off, "fs.protected_regular or _fifos is set and cannot be "
                                      "turned off");
        ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0) << strerror(errno);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    }
    KernelRulesOff kernelRules{{"protected_regular", "protected_fifos"}};
    TempDir dir;
    std::string shared = dir / "shared", planted = shared + "/FLOPPY.IMG";
};

// A regular file, mode 666. Written as the image, a planted file is an image that cannot be
// created; as a drive file, a drive that cannot be had (80h on every track). Either way it keeps
// its bytes, and nothing of the caller's reaches it. Read, as the image or as the drive, it is
// the caller's choice.
TEST_P(OtherUsersPlantedFiles, FileIsNotWrittenWhereTheKernelsRuleForbids)
{
    const PlantedCase& c = GetParam();
    std::string other = shared + "/COPY.IMG";  // the caller's own, as image or drive
    const std::string plantedBytes = patternBytes(2 * Record, 63);
    const std::string otherBytes = patternBytes(2 * Record, 64);
    for (bool asImage : {true, false}) {
        for (TransferType direction : {DiskToImage, ImageToDisk}) {
            SCOPED_TRACE(std::string(asImage ? "as the image" : "as the drive file") +
                         (direction == DiskToImage ? ", a disk read" : ", a disk written"));
            writeFile(planted, plantedBytes);
            ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
            ASSERT_EQ(chown(planted.c_str(), c.fileOwner, c.fileOwner), 0) << strerror(errno);
            writeFile(other, otherBytes);
            DriveFile drive{asImage ? other : planted, "1:2:9"};
            std::string image = asImage ? "floppy" : "COPY.IMG";
            std::string shown = asImage ? "FLOPPY.IMG" : "COPY.IMG";
            ZantRun run = runZant(transferArguments(direction, "0:1:2:9", image),
                                  optionsFor(shared, 0, drive));

            bool plantedWritten = asImage == (direction == DiskToImage);
            bool refused = plantedWritten && !c.written;
            ExpectedRun expected = expectedRun(direction, disk, shown, allGood);
            if (refused && asImage)
                expected = imageRefused(direction, disk, shown);
            else if (refused)
                expected = expectedRun(direction, disk, shown, everyTrack(0x80));
            EXPECT_EQ(run.output, expected.output);
            EXPECT_EQ(run.status, expected.status);
            std::string keptPlanted = plantedWritten && !refused ? otherBytes : plantedBytes;
            std::string keptOther = !plantedWritten ? plantedBytes : otherBytes;
            EXPECT_TRUE(sameBytes(readFile(planted), keptPlanted)) << "the planted file";
            EXPECT_TRUE(sameBytes(readFile(other), keptOther)) << "the caller's file";
        }
    }
}

// A FIFO as the image, with its reader there: one planted where the kernel's rule forbids it is
// an image that cannot be created, and its reader gets nothing; any other takes the disk.
TEST_P(OtherUsersPlantedFiles, FifoGetsNothingWhereTheKernelsRuleForbids)
{
    const PlantedCase& c = GetParam();
    ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
    ASSERT_EQ(chown(planted.c_str(), c.fileOwner, c.fileOwner), 0) << strerror(errno);
    // The reader, opened first so that the program's writes wait for nobody: a FIFO holds far
    // more than the two records.
    int reader = open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << strerror(errno);
    const std::string secret = patternBytes(2 * Record, 65);
    DriveFile drive = driveHolding(dir, "1:2:9", secret);

    ZantRun run = runZant({"0:1:2:9", "floppy"}, optionsFor(shared, 0, drive));
    std::string got(4 * Record, '\0');
    ssize_t length = read(reader, got.data(), got.size());
    close(reader);
    got.resize(length > 0 ? size_t(length) : 0);

    ExpectedRun expected = c.written ? expectedRun(DiskToImage, disk, "FLOPPY.IMG", allGood)
                                     : imageRefused(DiskToImage, disk, "FLOPPY.IMG");
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_TRUE(sameBytes(got, c.written ? secret : "")) << "what the FIFO's reader got";
}

INSTANTIATE_TEST_SUITE_P(Linux, OtherUsersPlantedFiles, ::testing::ValuesIn(plantedCases),
                         ByWhat());

// --- Moving a record ----------------------------------------------------------------------
// files.h: a read may move fewer bytes than asked (a pipe), and a failed read or write ends the
// run with its message. DOS has no pipes; its failed calls come from HOOK21 under DOSBox and
// from a bad cylinder beneath the image on a real BIOS. A write that stores fewer bytes than
// asked: the full drives of WhatAnImageBeingWrittenHolds.

// Writes bytes into a FIFO in pieces of 1000, once a reader has opened it; gives up after 5 s.
pid_t feedInPieces(const std::string& fifo, const std::string& bytes)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int fd = -1;
    for (int waited = 0; fd < 0 && waited < 500; ++waited) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            usleep(10000);
    }
    if (fd < 0 || fcntl(fd, F_SETFL, 0) != 0)
        _exit(1);
    for (size_t at = 0; at < bytes.size(); at += 1000) {
        size_t piece = std::min<size_t>(1000, bytes.size() - at);
        if (write(fd, bytes.data() + at, piece) != ssize_t(piece))
            _exit(1);
        usleep(10000);
    }
    _exit(0);
}

// An image that arrives in small pieces, as through a pipe, still fills each track whole.
TEST(MovingARecord, LinuxImageFromAPipeIsReadARecordAtATime)
{
    TempDir dir;
    std::string image = patternBytes(27 * S, 14);
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    DriveFile drive = driveHolding(dir, "3:1:9", std::string(27 * S, '\0'));
    pid_t feeder = feedInPieces(dir / "PIPE.IMG", image);
    ASSERT_GT(feeder, 0);

    ZantRun run = runZant({"PIPE.IMG", "0:3:1:9"}, optionsFor(dir.path, 0, drive));
    int status = -1;
    waitpid(feeder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the feeder failed";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, expectedRun(ImageToDisk, {0, 3, 1, 9}, "PIPE.IMG", allGood).output);
    EXPECT_TRUE(sameBytes(readFile(drive.path), image));
}

// HOOK21 fails one read or write of a file handle with a DOS error, as a bad sector under the
// image or a network drive would: the run ends there with status 2, never completing.
// A DOS that reports a lost write only when the file is closed gets the same answer.
struct FileErrorCase {
    const char* what;
    TransferType direction;
    const char* hook21;
    unsigned tracksShown;     // progress lines before the message
    unsigned recordsStored;   // in the image file, or on the disk
};

const FileErrorCase fileErrorCases[] = {
    {"first image write", DiskToImage, "40=1:1D", 1, 0},
    {"third image write", DiskToImage, "40=3:05", 3, 2},
    {"image closed after writing", DiskToImage, "3E=1:05", 4, 4},
    {"first image read", ImageToDisk, "3F=1:05", 0, 0},
    {"third image read", ImageToDisk, "3F=3:1E", 2, 2},
};

class MovingARecord : public ::testing::TestWithParam<FileErrorCase> {};

TEST_P(MovingARecord, AFailedCallEndsTheRunWithItsMessageAndStatus2)
{
    const FileErrorCase& c = GetParam();
    REQUIRE_DOS();
    REQUIRE_HOOK();
    DosScratch machine;
    std::string disk = mediumBytes(diskette360.bytes(), 2), image = mediumBytes(36 * S, 6);
    DosMachine setup = withDiskette(machine, disk);
    writeFile(machine.c("COPY.IMG"), image);
    setup.hook21 = c.hook21;

    Disk copied{0, 2, 2, 9};
    DosRun run = runZantCom(machine, setup, transferArguments(c.direction, "0:2:2:9", "COPY.IMG"));
    ASSERT_EQ(run.problem, "");
    std::string screen = announcement(c.direction, copied, "COPY.IMG") +
                         goodTrackLines(copied, c.tracksShown) +
                         (c.direction == DiskToImage ? writeFailed : readFailed);
    EXPECT_TRUE(sameScreen(run.output, dosText(screen)));
    EXPECT_EQ(run.status, 2);
    std::string expectedDisk = disk;
    size_t stored = c.recordsStored * 9 * S;
    if (c.direction == ImageToDisk)
        expectedDisk.replace(0, stored, image, 0, stored);
    else
        EXPECT_TRUE(sameBytes(readFile(machine.c("COPY.IMG")), disk.substr(0, stored)));
    EXPECT_TRUE(sameBytes(readFile(machine.dir / "medium.img"), expectedDisk));
}

INSTANTIATE_TEST_SUITE_P(Dos, MovingARecord, ::testing::ValuesIn(fileErrorCases), ByWhat());

// A diskette's files as mtools lists them.
std::string disketteFiles(const std::string& image)
{
    std::string listing;
    runShell("MTOOLS_SKIP_CHECK=1 mdir -b -i " + shellQuoted(image) + " ::/ 2>&1", &listing);
    return listing;
}

// A diskette in B: whose cylinder 10 can be neither read nor written (HOOK13 fails those
// requests of drive 1 at the BIOS, beneath DOS), the disk the raw hard disk 81h of 2 tracks of
// 16 heads: an image file there starts at sector 33, the first after the root folder, so its
// records from the one that reaches sector 360 on lie on cylinder 10.
const Disk badCylinderDisk{0x81, 2, 16, 63};
const size_t recordsBeforeBadCylinder = (10 * 36 - 33) * 512 / trackBytes(badCylinderDisk);

class MovingARecordOverABadCylinder : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PC(PcBios::SeaBios);
        REQUIRE_FAT_TOOLS();
        ZANT_REQUIRE(hookMissing().empty(), hookMissing());
        writeFile(dir / "harddisk.img", medium);
    }

    // The run, with the diskette in B:; no critical-error prompt came.
    PcResult runWith(const std::string& diskette, const PcStep& step)
    {
        PcMachine machine;
        machine.hardDisk = dir / "harddisk.img";
        machine.b.image = diskette;
        machine.files["HOOK13.COM"] = readFile(hook13());
        machine.typing = {answerAtPrompt("i")};
        machine.timeoutSeconds = 60;
        PcRun run = runPc(dir, machine, {commandStep("HOOK13 02:01:0A:*=10 03:01:0A:*=03"), step});
        EXPECT_TRUE(run.finished) << run.problem;
        EXPECT_EQ(run.typed[CriticalErrorPrompt], 0u) << "DOS asked Abort, Retry, Ignore, Fail";
        return run.results[step.name];
    }

    TempDir dir;
    const Disk& disk = badCylinderDisk;
    const std::string medium = patternBytes(diskBytes({0x81, 20, 16, 63}), 7);
    const size_t beforeBadCylinder = recordsBeforeBadCylinder * trackBytes(disk);
};

// The image read fails at its first record on cylinder 10, after the records before it are
// on the disk, and the rest of the disk is as it was.
TEST_F(MovingARecordOverABadCylinder, RealBiosUnreadableSectorUnderTheImageFailsItsRead)
{
    std::string image = patternBytes(diskBytes(disk), 6);
    std::string diskette = fatDiskette(dir, "source.img", {{"SRC.IMG", image}});
    PcResult result = runWith(
        diskette, zantStep("READ", transferArguments(ImageToDisk, diskArgument(disk), "B:\\SRC")));
    EXPECT_TRUE(sameScreen(result.output,
                           dosText(announcement(ImageToDisk, disk, "B:\\SRC.IMG") +
                                   goodTrackLines(disk, recordsBeforeBadCylinder) + readFailed)));
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(sameBytes(readFile(dir / "harddisk.img"),
                          image.substr(0, beforeBadCylinder) + medium.substr(beforeBadCylinder)));
}

// The image write fails at its first record on cylinder 10, and the diskette is a sound FAT
// file system whose image holds every record before that one: FreeDOS keeps the cluster the
// failed write added in the file's chain until the file is cut.
TEST_F(MovingARecordOverABadCylinder, RealBiosUnwritableSectorUnderTheImageFailsItsWrite)
{
    std::string diskette = fatDiskette(dir, "target.img", {});
    PcResult result = runWith(
        diskette, zantStep("WRITE", transferArguments(DiskToImage, diskArgument(disk), "B:\\NEW")));
    EXPECT_TRUE(sameScreen(result.output,
                           dosText(announcement(DiskToImage, disk, "B:\\NEW.IMG") +
                                   goodTrackLines(disk, recordsBeforeBadCylinder + 1) +
                                   writeFailed)));
    EXPECT_EQ(result.status, 2);
    std::string kept;
    runShell("MTOOLS_SKIP_CHECK=1 mtype -i " + shellQuoted(diskette) + " ::/NEW.IMG", &kept);
    EXPECT_TRUE(sameBytes(kept, medium.substr(0, beforeBadCylinder))) << disketteFiles(diskette);
    std::string report;
    EXPECT_EQ(runShell("fsck.fat -n " + shellQuoted(diskette) + " 2>&1", &report), 0) << report;
}

// --- Signals on a write are a failed write ------------------------------------------------
// files.h: a FIFO whose reader has gone, the file size limit. DOS: not on this platform, which
// raises no signals.

// The reader of a FIFO, opened before the program starts: reads up to `keep` bytes, leaves, and
// stores what it read in the file `into`. Gives up after 20 s without data.
pid_t readFifo(int fd, size_t keep, const std::string& into)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Until a writer has come, a read would find the end of the FIFO at once.
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 20000) != 1 || fcntl(fd, F_SETFL, 0) != 0)
        _exit(1);
    std::string got;
    char chunk[4096];
    while (got.size() < keep) {
        ssize_t n = read(fd, chunk, std::min(sizeof chunk, keep - got.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(chunk, size_t(n));
    }
    close(fd);
    int out = open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || write(out, got.data(), got.size()) != ssize_t(got.size()))
        _exit(1);
    _exit(0);
}

// Written to a FIFO, the image goes to its reader; a reader that leaves, or none at all, ends
// the run with a message instead of a program that waits for ever on itself.
struct FifoCase {
    const char* what;
    bool reader;
    size_t keep;  // bytes the reader takes before it leaves
    int status;
    std::string ending;
};

const Disk fifoDisk{0, 40, 2, 9};

const FifoCase fifoCases[] = {
    {"reader_takes_everything", true, SIZE_MAX, 0, progressLine(39, 1, 0) + completion(0)},
    {"reader_leaves_after_three_records", true, 3 * Record, 2, "\r" + writeFailed},
    {"reader_leaves_at_once", true, 0, 2, "\r" + writeFailed},
    {"no_reader", false, 0, 1, announcement(DiskToImage, fifoDisk, "PIPE.IMG") + creatFailed},
};

class SignalsOnAWriteAreAFailedWrite : public ::testing::TestWithParam<FifoCase> {};

TEST_P(SignalsOnAWriteAreAFailedWrite, FifoReaderThatLeavesOrIsMissingEndsTheRun)
{
    const FifoCase& c = GetParam();
    TempDir dir;
    std::string disk = patternBytes(80 * Record, 16);
    DriveFile drive = driveHolding(dir, "40:2:9", disk);
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    pid_t reader = -1;
    if (c.reader) {
        int fd = open((dir / "PIPE.IMG").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        reader = readFifo(fd, c.keep, dir / "read.bin");
        close(fd);
        ASSERT_GT(reader, 0);
    }
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.alarmSeconds = 20;
    ZantRun run = runZant({"0:40:2:9", "PIPE"}, options);
    EXPECT_EQ(run.signal, 0) << "ended by a signal (SIGALRM: it waited for ever)";
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(endsWith(run.output, c.ending)) << run.output;
    if (c.reader) {
        int status = -1;
        waitpid(reader, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader failed";
        EXPECT_TRUE(sameBytes(readFile(dir / "read.bin"), disk.substr(0, c.keep)));
    }
}

INSTANTIATE_TEST_SUITE_P(Linux, SignalsOnAWriteAreAFailedWrite, ::testing::ValuesIn(fifoCases),
                         ByWhat());

// A write past the limit (ulimit -f) fails as on a full disk, instead of killing the program
// with SIGXFSZ and its buffered output with it: the image keeps what fitted. (A drive file's
// track then fails with 20h: interrupt13.h, what a failed write leaves.)
struct LimitCase {
    const char* what;
    uint64_t limit;  // bytes
};

const LimitCase limitCases[] = {
    {"image_limit_inside_a_record", 7 * Record + 1000},
    {"image_limit_between_records", 7 * Record},
};

class SignalsOnAWriteAreAFailedWritePastTheFileSizeLimit
    : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SignalsOnAWriteAreAFailedWritePastTheFileSizeLimit, ImageKeepsWhatFitted)
{
    const LimitCase& c = GetParam();
    TempDir dir;
    Disk disk{0, 10, 2, 9};
    std::string old = patternBytes(20 * Record, 1), image = patternBytes(20 * Record, 2);
    DriveFile drive = driveHolding(dir, "10:2:9", old);
    writeFile(dir / "COPY.IMG", image);
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.fileSizeLimit = c.limit;

    ZantRun run = runZant({"0:10:2:9", "COPY"}, options);
    std::string screen = announcement(DiskToImage, disk, "COPY.IMG") +
                         goodTrackLines(disk, unsigned(c.limit / Record + 1)) + writeFailed;
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), old.substr(0, c.limit)))
        << "the image keeps what fitted";
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    EXPECT_EQ(run.output, screen);
}

INSTANTIATE_TEST_SUITE_P(Linux, SignalsOnAWriteAreAFailedWritePastTheFileSizeLimit,
                         ::testing::ValuesIn(limitCases), ByWhat());

// --- An image found live takes no more bytes -----------------------------------------------
// files.h: the image made live during the run is found by interrupt13.h's looks again during
// the run, and its cases are that duty's (LookedAtAgainDuringTheRun's images). DOS: not on this
// platform, where nothing else runs.

// --- What an image being written holds -----------------------------------------------------
// files.h: at every end of the run the program controls, the bytes written that the file took
// and nothing past them, a cut never making it longer; and a write the file system lost, told
// at the close, is a failed write. (DOS rewrites an earlier, longer image in place and cuts it
// after its last record: DosTransfer's cases in dos_test; its close failing: MovingARecord's
// image_closed_after_writing.)

// A tmpfs of 64 KB holds seven records of 9216 bytes and 1024 bytes of the eighth: the write
// of the eighth stores fewer bytes than asked, and that ends the run there. With exactly eight
// records to write the last one is the one that does not fit, and the run must not complete.
// In 8 KB DOSBox takes the second record of 4608 bytes whole and loses its last 1024 bytes
// only when the file is closed, reporting that done too; the size of the file tells. The Linux
// program on a tmpfs of the same size ends the same way. In 60 KB and 16 KB DOSBox reports the
// record that fills the drive stored whole, loses what its buffer held of it, and fails the
// next one: the run ends a record later than on Linux, with the image cut where the drive's
// bytes end, never after them (a cut past them would leave zeros where the diskette's bytes
// belong), and so as the Linux program leaves it. The image is on DOS's D:, a host folder.
struct FullDriveCase {
    const char* what;
    const char* disk;
    const char* size;                        // the tmpfs's
    std::optional<unsigned> onLinux, onDos;  // progress lines before the message
    size_t stored;                           // bytes in the image afterwards
};

const FullDriveCase fullDriveCases[] = {
    {"0_80_2_18_in_64k", "0:80:2:18", "64k", 8, 8, 65536},
    {"0_4_2_18_in_64k", "0:4:2:18", "64k", 8, 8, 65536},
    {"0_1_2_9_in_8k", "0:1:2:9", "8k", 2, 2, 8192},
    {"0_80_2_18_in_60k", "0:80:2:18", "60k", 7, 8, 61440},
    {"0_80_2_18_in_16k", "0:80:2:18", "16k", 2, 3, 16384},
};

class WhatAnImageBeingWrittenHolds : public ::testing::TestWithParam<OnPlatform<FullDriveCase>> {};

TEST_P(WhatAnImageBeingWrittenHolds, FullDriveEndsWithWriteFailedAtTheRecordThatDoesNotFit)
{
    const FullDriveCase& c = *GetParam().c;
    Platform platform = GetParam().platform;
    REQUIRE_PLATFORM(platform);
    ZANT_REQUIRE(isRoot(), "mounting a small tmpfs needs root");
    Disk d = parseDisk(c.disk);
    DosScratch machine;
    Mount full;
    ZANT_REQUIRE(full.mount(std::string("-t tmpfs -o size=") + c.size + " zant-test",
                            machine.dir / "full"),
                 "tmpfs cannot be mounted here");
    std::string disk = mediumBytes(diskette144.bytes(), 8);
    DosMachine setup = withDiskette(machine, disk);

    ZantRun run;
    std::string image = platform == Platform::Dos ? "D:\\FLOPPY.IMG" : "FLOPPY.IMG";
    if (platform == Platform::Dos) {
        setup.folders.push_back({'D', full.dir});
        run = runOn(platform, machine, setup, {c.disk, "D:\\FLOPPY"});
    } else {
        run = runZant({c.disk, "FLOPPY"},
                      optionsFor(full.dir, 0, {machine.dir / "medium.img", ""}));
    }

    unsigned tracksShown = GetParam().on().value();
    EXPECT_TRUE(sameScreen(run.output, screenOn(platform, announcement(DiskToImage, d, image) +
                                                              goodTrackLines(d, tracksShown) +
                                                              writeFailed)));
    EXPECT_EQ(run.status, 2);
    std::string records =
        expectDiskToImage(d, "FLOPPY.IMG", disk, dosboxDrive(diskette144, d, DiskToImage)).image;
    EXPECT_TRUE(sameBytes(readFile(full.dir + "/FLOPPY.IMG"), records.substr(0, c.stored)));
}

INSTANTIATE_ON_PLATFORMS(WhatAnImageBeingWrittenHolds, fullDriveCases);

// A file system that reports every write done and throws it away, and says so only when the
// file is closed, or only when it is asked to settle the file (NFS over its quota, a FUSE file
// system): the data never reached the image, so the run ends with write() failed, and never
// says Copy Complete. (The same of a drive file: interrupt13.h, the drive's flush.)
struct LossCase {
    const char* what;
    const char* loseAt;  // "close" or "fsync"
};

const LossCase lossCases[] = {
    {"image_lost_at_fsync", "fsync"},
    {"image_lost_at_close", "close"},
};

class WhatAnImageBeingWrittenHoldsAtItsClose : public ::testing::TestWithParam<LossCase> {};

TEST_P(WhatAnImageBeingWrittenHoldsAtItsClose, LostWritesEndTheRunWithWriteFailed)
{
    const LossCase& c = GetParam();
    REQUIRE_FUSE();
    TempDir dir;
    Disk disk{0, 3, 2, 9};
    writeFile(dir / "backing.bin", "");
    BadSectorDisk losing;
    ZANT_REQUIRE(losing.start(dir / "backing.bin", dir / "mnt", {}, {}, c.loseAt), losing.error);

    DriveFile drive = driveHolding(dir, "3:2:9", patternBytes(6 * Record, 61));
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.cwd = losing.mountDir;
    ZantRun run = runZant({"0:3:2:9", "disk"}, options);
    EXPECT_EQ(run.output,
              announcement(DiskToImage, disk, "DISK.IMG") + goodTrackLines(disk, 6) + writeFailed);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(sameBytes(readFile(dir / "backing.bin"), ""))
        << "a write reached the file after all";
}

INSTANTIATE_TEST_SUITE_P(Linux, WhatAnImageBeingWrittenHoldsAtItsClose,
                         ::testing::ValuesIn(lossCases), ByWhat());

} // namespace
