// Where another user's rights meet the program's: a copy installed set-user-ID or set-group-ID,
// links that another user planted in a shared folder, and another user's loop device.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "zant_test.h"

namespace {

constexpr uid_t RootId = 0, NobodyId = 65534, OtherId = 65533;
constexpr size_t Record = 9 * 512;
const Disk disk{0, 1, 2, 9};  // two records of nine sectors, the whole medium of every drive here

// --- a set-id install -----------------------------------------------------------------------

// A copy of the program owned by root, with the set-id bit of the case, and a file of root's
// that nobody may not read or write by itself, but the copy's user or group may.
struct SetIdCase {
    const char* what;
    mode_t programMode;
    mode_t secretMode;
    bool byNobody;           // else run by root, whose real and effective ids are the same
    TransferType direction;  // DiskToImage: the file read into an image of nobody's; else written
};

const SetIdCase setIdCases[] = {
    {"set_user_id_copy_reading_roots_file_for_nobody", 04755, 0600, true, DiskToImage},
    {"set_user_id_copy_writing_roots_file_for_nobody", 04755, 0600, true, ImageToDisk},
    {"set_group_id_copy_reading_its_groups_file_for_nobody", 02755, 0660, true, DiskToImage},
    {"set_group_id_copy_writing_its_groups_file_for_nobody", 02755, 0660, true, ImageToDisk},
    {"set_user_id_copy_run_by_its_owner_copies", 04755, 0600, false, DiskToImage},
};

class SetIdInstall : public ::testing::TestWithParam<SetIdCase> {};

// Refused before it reads a variable or opens a file: the message alone, no announcement, no
// prompt, no image made, the file unchanged.
TEST_P(SetIdInstall, IsRefusedWhereTheRealAndEffectiveIdsDiffer)
{
    const SetIdCase& c = GetParam();
    ZANT_REQUIRE(isRoot(), "a set-id copy owned by root, run by nobody, needs root");
    TempDir dir;
    struct statvfs fileSystem;
    ASSERT_EQ(statvfs(dir.path.c_str(), &fileSystem), 0) << strerror(errno);
    ZANT_REQUIRE(!(fileSystem.f_flag & ST_NOSUID),
                 "the scratch folder's file system ignores set-id bits (mounted nosuid)");
    std::string program = dir / "zant";
    ASSERT_EQ(runShell("cp " + shellQuoted(ZANT_BINARY) + " " + shellQuoted(program)), 0);
    ASSERT_EQ(chmod(program.c_str(), c.programMode), 0) << strerror(errno);

    std::string home = dir / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), NobodyId, NobodyId), 0) << strerror(errno);
    std::string secret = patternBytes(2 * Record, 90), own = patternBytes(2 * Record, 91);
    DriveFile drive{dir / "secret.bin", "1:2:9"};
    writeFile(drive.path, secret);
    ASSERT_EQ(chmod(drive.path.c_str(), c.secretMode), 0);
    writeFile(home + "/OWN.IMG", own);
    ASSERT_EQ(chown((home + "/OWN.IMG").c_str(), NobodyId, NobodyId), 0);
    std::map<std::string, std::string> before = folderTree(home);

    Disk hardDisk{128, 1, 2, 9};
    ZantOptions options = optionsFor(home, 128, drive);
    options.program = program;
    options.asNobody = c.byNobody;
    std::string image = c.direction == DiskToImage ? "stolen" : "OWN.IMG";
    ZantRun run = runZant(transferArguments(c.direction, diskArgument(hardDisk), image), options);

    if (c.byNobody) {
        EXPECT_EQ(run.output, setIdRefusal);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(folderTree(home) == before) << "nobody's folder changed";
    } else {
        EXPECT_EQ(run.output, expectedRun(DiskToImage, hardDisk, "STOLEN.IMG", allGood).output);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(sameBytes(readFile(home + "/STOLEN.IMG"), secret));
    }
    EXPECT_TRUE(sameBytes(readFile(drive.path), secret));
}

INSTANTIATE_TEST_SUITE_P(Cases, SetIdInstall, ::testing::ValuesIn(setIdCases), ByWhat());

// --- links in a shared folder ---------------------------------------------------------------

// Where the kernel keeps the rule itself (fs.protected_symlinks), it would hide whether the
// program keeps it: the kernel's is turned off for the test, and set back afterwards.
struct KernelLinkRuleOff {
    KernelLinkRuleOff()
    {
        kept = readFile(setting);
        off = kept == "0\n" || (!kept.empty() && writeSetting("0\n"));
    }
    ~KernelLinkRuleOff()
    {
        if (off && kept != "0\n")
            writeSetting(kept);
    }
    bool writeSetting(const std::string& value) const
    {
        FILE* file = fopen(setting, "w");
        bool written = file && fputs(value.c_str(), file) >= 0;
        return file && fclose(file) == 0 && written;
    }
    static constexpr const char* setting = "/proc/sys/fs/protected_symlinks";
    std::string kept;
    bool off = false;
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

class SharedFolderLink : public ::testing::TestWithParam<LinkCase> {};

// As the image, a link not followed is an image that cannot be created or opened; as a drive
// file, a drive that cannot be had (80h on every track). Either way its target is unchanged,
// and no other file is read or written in its place.
TEST_P(SharedFolderLink, IsFollowedOnlyAsTheKernelsRuleAllows)
{
    const LinkCase& c = GetParam();
    ZANT_REQUIRE(isRoot(), "links owned by other users need root");
    KernelLinkRuleOff kernelRule;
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

INSTANTIATE_TEST_SUITE_P(Cases, SharedFolderLink, ::testing::ValuesIn(linkCases), ByWhat());

// A link to a file that is not there yet would have the run create it wherever another user
// chose: it is refused before anything is created.
TEST(SharedFolderLink, AnotherUsersLinkToNoFileCreatesNothing)
{
    ZANT_REQUIRE(isRoot(), "links owned by other users need root");
    KernelLinkRuleOff kernelRule;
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
