// Image files through the built program: those that cannot be used (missing, folders, the drive
// under another name, the file standard output goes to), a FIFO as image, standard descriptors
// closed at the start, and two runs over one file.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "zant_test.h"

namespace {

constexpr size_t S = 512;
constexpr size_t Record = 9 * S;  // a track record of nine sectors

// --- image files that cannot be used --------------------------------------------------------

enum ImageKind { Missing, MissingFolder, Folder, DriveItself, HardLinkToDrive, SymlinkToDrive };

struct UnusableCase {
    const char* what;
    TransferType direction;
    ImageKind kind;
};

const UnusableCase unusableCases[] = {
    {"missing_image", ImageToDisk, Missing},
    {"missing_folder", DiskToImage, MissingFolder},
    {"folder_as_new_image", DiskToImage, Folder},
    {"folder_as_image_to_write", ImageToDisk, Folder},
    {"drive_itself_read", DiskToImage, DriveItself},
    {"drive_itself_written", ImageToDisk, DriveItself},
    {"hard_link_read", DiskToImage, HardLinkToDrive},
    {"hard_link_written", ImageToDisk, HardLinkToDrive},
    {"symlink_read", DiskToImage, SymlinkToDrive},
    {"symlink_written", ImageToDisk, SymlinkToDrive},
};

class UnusableImage : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableImage, IsRefusedAfterTheConfirmationWithTheDriveUntouched)
{
    const UnusableCase& c = GetParam();
    TempDir dir;
    std::string disk = patternBytes(18 * S, 2);
    std::string name = c.kind == MissingFolder ? "NOWHERE/COPY.IMG" : "COPY.IMG";
    DriveFile drive{dir / "drive.bin", "1:2:9"};
    if (c.kind == DriveItself)
        drive.path = dir / name;
    writeFile(drive.path, disk);
    int made = 0;
    if (c.kind == Folder)
        made = mkdir((dir / name).c_str(), 0755);
    if (c.kind == HardLinkToDrive)
        made = link(drive.path.c_str(), (dir / name).c_str());
    if (c.kind == SymlinkToDrive)
        made = symlink(drive.path.c_str(), (dir / name).c_str());
    ASSERT_EQ(made, 0) << strerror(errno);

    ZantRun run =
        runZant(transferArguments(c.direction, "0:1:2:9", name), optionsFor(dir.path, 0, drive));
    EXPECT_EQ(run.output, imageRefused(c.direction, {0, 1, 2, 9}, name).output);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(sameBytes(readFile(drive.path), disk));
    if (c.kind == Missing || c.kind == MissingFolder) {
        EXPECT_FALSE(fileExists(dir / name));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnusableImage, ::testing::ValuesIn(unusableCases), ByWhat());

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
TEST(UnusableImage, DeviceBehindTheDriveIsRefusedUnderAnyName)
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
TEST(UnusableImage, FileBehindALoopDeviceIsItsMedium)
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

// Named by the drive's variable before it exists, the new image is the drive's medium once it is
// made: it is refused, and the empty file the run made is removed again.
TEST(UnusableImage, NewFileThatIsTheDrivesMediumIsRemovedAgain)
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

// The program's own messages must never be copied: the file standard output goes to is refused
// as the image, whether the shell emptied it first or appends to it. Written, the messages
// would stand among its records; read, they would be written onto the drive.
TEST(UnusableImage, FileThatStandardOutputGoesToIsRefused)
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
        std::string status;
        std::vector<std::string> arguments = transferArguments(c.direction, "0:1:2:9", c.name);
        runShell("cd " + shellQuoted(dir.path) + " && printf '\\r' | " +
                     driveAssignments(0, {"drive.bin", "1:2:9"}) + " " + shellQuoted(ZANT_BINARY) +
                     " " + arguments[0] + " " + arguments[1] + " " + c.redirection + " " + c.file +
                     "; echo $?",
                 &status);
        EXPECT_EQ(status, "1\n");
        EXPECT_EQ(readFile(dir / c.file),
                  std::string(c.kept) + announcement(c.direction, {0, 1, 2, 9}, c.shown) +
                      (c.direction == DiskToImage ? creatFailed : openFailed));
        EXPECT_TRUE(sameBytes(readFile(drive.path), driveBytes)) << "the drive was written";
    }
}

// --- a FIFO as image --------------------------------------------------------------------------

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

class FifoImage : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoImage, ReaderThatLeavesOrIsMissingEndsTheRun)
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

INSTANTIATE_TEST_SUITE_P(Readers, FifoImage, ::testing::ValuesIn(fifoCases), ByWhat());

// --- two runs at once -------------------------------------------------------------------------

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

class TwoRuns : public ::testing::TestWithParam<TwoRunsCase> {};

// A second run that would write what the first run reads or writes is refused: for a drive file
// on every track (AAh), for an image before it is emptied (creat() failed). Reading what the
// first run reads or writes is allowed. Nothing of the second run reaches what the first run
// reads or writes.
TEST_P(TwoRuns, OnlyTheSecondWriterIsRefused)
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

INSTANTIATE_TEST_SUITE_P(Cases, TwoRuns, ::testing::ValuesIn(twoRunsCases), ByWhat());

} // namespace
