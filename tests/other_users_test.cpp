// Where another user's rights meet the program's: a copy installed set-user-ID, set-group-ID or
// with file capabilities, links, files and FIFOs that another user planted in a shared folder,
// and another user's loop device.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "zant_test.h"

namespace {

constexpr uid_t RootId = 0, NobodyId = 65534, OtherId = 65533;
constexpr size_t Record = 9 * 512;
const Disk disk{0, 1, 2, 9};  // two records of nine sectors, the whole medium of every drive here

// --- the kernel's rules of shared folders ----------------------------------------------------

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

// --- links in a shared folder ---------------------------------------------------------------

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

INSTANTIATE_TEST_SUITE_P(Cases, SharedFolderLink, ::testing::ValuesIn(linkCases), ByWhat());

// A link to a file that is not there yet would have the run create it wherever another user
// chose: it is refused before anything is created.
TEST(SharedFolderLink, AnotherUsersLinkToNoFileCreatesNothing)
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

// --- files and FIFOs planted in a shared folder -----------------------------------------------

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
class PlantedInSharedFolder : public ::testing::TestWithParam<PlantedCase> {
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
TEST_P(PlantedInSharedFolder, FileIsNotWrittenWhereTheKernelsRuleForbids)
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
TEST_P(PlantedInSharedFolder, FifoGetsNothingWhereTheKernelsRuleForbids)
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

INSTANTIATE_TEST_SUITE_P(Cases, PlantedInSharedFolder, ::testing::ValuesIn(plantedCases),
                         ByWhat());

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
