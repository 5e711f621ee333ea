// Loop devices through the built program: a drive file behind a mounted file system, live file
// systems behind stacks of loop devices, a loop device's file known by what the device says
// rather than by its name, one medium under several names (a disk, its partitions, a range of
// its file) that is never its own image, no image inside a file system on the drive read, and
// what a run writes made live in the middle of the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "partitioned_disk.h"
#include "zant_test.h"

namespace {

constexpr size_t S = 512;

// --- a drive file behind a mounted loop device --------------------------------------------

// The file is the mounted file system's medium: it is read like a mounted device, and writing
// it is refused on every track (AAh) until the run gives up, leaving the file system as it was.
TEST(DriveInUse, FileBehindAMountedLoopDeviceIsReadButNotWritten)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    std::string path = dir / "drive.img";
    ASSERT_TRUE(makeExt2Medium(path));
    std::string image = patternBytes(1474560, 15);
    writeFile(dir / "NEW.IMG", image);
    DriveFile drive{path, ""};
    Disk disk{0, 80, 2, 18};
    ZantRun read, written;
    std::string whileMounted;
    {
        LoopDevice loop;
        ASSERT_TRUE(loop.attach(path));
        Mount mount;
        ASSERT_TRUE(mount.mount(shellQuoted(loop.device), dir / "mnt")) << mount.failure;
        read = runZant({"0:80:2:18", "COPY"}, optionsFor(dir.path, 0, drive));
        whileMounted = readFile(path);
        written = runZant({"NEW.IMG", "0:80:2:18"}, optionsFor(dir.path, 0, drive));
        EXPECT_TRUE(sameBytes(readFile(path), whileMounted)) << "the mounted file system changed";
    }
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, expectedRun(DiskToImage, disk, "COPY.IMG", allGood).output);
    EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), whileMounted));

    EXPECT_EQ(written.output, expectedRun(ImageToDisk, disk, "NEW.IMG", everyTrack(0xAA)).output);
    EXPECT_EQ(written.status, 254);
}

// --- live file systems behind loop devices --------------------------------------------------

// A file with an ext2 file system, loop devices over it or stacked on one another, and one of
// them mounted. Mounted read-only, so that nothing but a run changes the file while a test
// looks at it.
enum LoopStack {
    Attached,           // L1 over the file, not in use
    Mounted,            // L1 over the file, mounted
    SecondOverMounted,  // L1 over the file, mounted, and L2 over the file as well
    StackedMounted,     // L1 over the file, L2 over L1, mounted
};
enum Written { TheFile, FirstLoop, SecondLoop };
// FewDescriptors: ulimit -n 7, as many as it takes to open the image and the drive (a path is
// looked up from a folder's descriptor), too few to ask what else uses the medium.
enum Runner { Root, Nobody, FewDescriptors };

struct LiveCase {
    const char* what;
    TransferType direction;  // DiskToImage: what is written is the image, else the drive
    LoopStack stack;
    Written written;
    Runner runner;
    bool refused;
};

const LiveCase liveCases[] = {
    {"mounted_file_as_image", DiskToImage, Mounted, TheFile, Root, true},
    {"mounted_file_as_image_for_nobody", DiskToImage, Mounted, TheFile, Nobody, true},
    {"mounted_file_as_image_with_few_descriptors", DiskToImage, Mounted, TheFile, FewDescriptors, true},
    {"mounted_file_as_drive_for_nobody", ImageToDisk, Mounted, TheFile, Nobody, true},
    {"mounted_file_as_drive_with_few_descriptors", ImageToDisk, Mounted, TheFile, FewDescriptors, true},
    {"second_loop_device_over_a_mounted_file_as_drive", ImageToDisk, SecondOverMounted, SecondLoop, Root, true},
    {"second_loop_device_over_a_mounted_file_as_image", DiskToImage, SecondOverMounted, SecondLoop, Root, true},
    {"file_under_a_mounted_stack_as_drive", ImageToDisk, StackedMounted, TheFile, Root, true},
    {"file_under_a_mounted_stack_as_image", DiskToImage, StackedMounted, TheFile, Root, true},
    {"loop_device_under_a_mounted_one_as_drive", ImageToDisk, StackedMounted, FirstLoop, Root, true},
    {"file_of_an_unused_loop_device_as_drive", ImageToDisk, Attached, TheFile, Root, false},
    {"file_of_an_unused_loop_device_as_image", DiskToImage, Attached, TheFile, Root, false},
    // Whether another program holds the device exclusively is more than nobody can learn.
    {"file_of_an_unused_loop_device_as_drive_for_nobody", ImageToDisk, Attached, TheFile, Nobody, true},
};

class LiveFileSystem : public ::testing::TestWithParam<LiveCase> {};

// Read-only, the live file is never written: as the image the run ends with creat() failed
// before the file is emptied, as the drive every track is refused with AAh.
TEST_P(LiveFileSystem, IsNotWrittenWhoeverRunsTheCopy)
{
    const LiveCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    std::string live = dir / "fs.img";
    ASSERT_TRUE(makeExt2Medium(live));
    std::string other = patternBytes(1474560, 40);  // the disk read, or the image written
    writeFile(dir / "OTHER.IMG", other);
    if (c.runner == Nobody) {
        ASSERT_EQ(chown(live.c_str(), 65534, 65534), 0) << strerror(errno);
    }

    LoopDevice first, second;
    ASSERT_TRUE(first.attach(live));
    if (c.stack == SecondOverMounted) {
        ASSERT_TRUE(second.attach(live));
    }
    if (c.stack == StackedMounted) {
        ASSERT_TRUE(second.attach(first.device));
    }
    Mount mount;
    if (c.stack != Attached) {
        std::string mounted = c.stack == StackedMounted ? second.device : first.device;
        ASSERT_TRUE(mount.mount("-o ro -t ext2 " + shellQuoted(mounted), dir / "mnt"))
            << mount.failure;
    }
    std::string target = c.written == TheFile ? live : c.written == FirstLoop ? first.device : second.device;
    std::string before = readFile(live);

    Disk disk{0, 80, 2, 18};
    DriveFile drive{c.direction == DiskToImage ? dir / "OTHER.IMG" : target, ""};
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.asNobody = c.runner == Nobody;
    options.descriptorLimit = c.runner == FewDescriptors ? 7 : 0;
    ZantRun run;
    std::string expected;
    if (c.direction == DiskToImage) {
        ASSERT_EQ(symlink(target.c_str(), (dir / "TARGET.IMG").c_str()), 0);
        run = runZant({"0:80:2:18", "TARGET.IMG"}, options);
        expected = c.refused ? announcement(DiskToImage, disk, "TARGET.IMG") + creatFailed
                             : expectDiskToImage(disk, "TARGET.IMG", other,
                                                 driveFile({80, 2, 18, other}, disk))
                                   .output;
    } else {
        run = runZant({"OTHER.IMG", "0:80:2:18"}, options);
        expected = c.refused ? expectedRun(ImageToDisk, disk, "OTHER.IMG", everyTrack(0xAA)).output
                             : expectImageToDisk(disk, "OTHER.IMG", other, before,
                                                 driveFile({80, 2, 18, before}, disk))
                                   .output;
    }
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.status, c.refused ? c.direction == DiskToImage ? 1 : 254 : 0);
    EXPECT_TRUE(sameBytes(readFile(live), c.refused ? before : other));
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveFileSystem, ::testing::ValuesIn(liveCases), ByWhat());

// --- the file a loop device serves, as the device tells it ---------------------------------

// A mounted file system whose file the name sysfs gives for it no longer leads to, and the name
// the test writes, which does: the folder shadowed by a tmpfs holding a decoy after it was bound
// elsewhere; the file deleted but kept by a second link, a decoy named as sysfs names a deleted
// file beside it; a loop device over a loop device's node that has been removed since.
enum Disguise { ShadowedFolder, DeletedName, RemovedNode };

struct DisguisedFile {
    LoopDevice loop, below;
    Mount mounted, bound, shadow;
    std::string written;  // the file under the mounted file system, by a name that reaches it
    bool setUp(const TempDir& dir, Disguise disguise, uid_t owner)
    {
        std::string folder = disguise == ShadowedFolder ? dir / "A" : dir.path;
        if (disguise == ShadowedFolder && mkdir(folder.c_str(), 0755) != 0)
            return false;
        std::string file = folder + "/disk.img";
        if (!makeExt2Medium(file) || chown(file.c_str(), owner, owner) != 0)
            return false;
        std::string node = dir / "node";
        if (disguise == RemovedNode) {
            struct stat device;
            if (!below.attach(file) || stat(below.device.c_str(), &device) != 0 ||
                mknod(node.c_str(), S_IFBLK | 0600, device.st_rdev) != 0)
                return false;
        }
        if (!loop.attach(disguise == RemovedNode ? node : file) ||
            !mounted.mount("-o ro -t ext2 " + shellQuoted(loop.device), dir / "mnt"))
            return false;
        written = file;
        switch (disguise) {
        case ShadowedFolder:
            written = dir / "B/disk.img";
            return bound.mount("--bind " + shellQuoted(folder), dir / "B") &&
                   shadow.mount("-t tmpfs tmpfs", folder) && decoy(file);
        case DeletedName:
            written = dir / "keep.img";
            return link(file.c_str(), written.c_str()) == 0 && unlink(file.c_str()) == 0 &&
                   decoy(file + " (deleted)");
        case RemovedNode:
            return unlink(node.c_str()) == 0;
        }
        return false;
    }
    static bool decoy(const std::string& path)
    {
        writeFile(path, patternBytes(1474560, 16));
        return fileExists(path);
    }
};

struct DisguiseCase {
    const char* what;
    Disguise disguise;
    TransferType direction;  // DiskToImage: the file is written as the image, else as the drive
    bool byNobody;           // who cannot ask the loop device, and goes by the name alone
};

const DisguiseCase disguiseCases[] = {
    {"shadowed_folder_as_drive", ShadowedFolder, ImageToDisk, false},
    {"shadowed_folder_as_image", ShadowedFolder, DiskToImage, false},
    {"shadowed_folder_as_drive_for_nobody", ShadowedFolder, ImageToDisk, true},
    {"deleted_name_beside_a_decoy_as_drive", DeletedName, ImageToDisk, false},
    {"deleted_name_beside_a_decoy_as_image", DeletedName, DiskToImage, false},
    {"deleted_name_beside_a_decoy_as_drive_for_nobody", DeletedName, ImageToDisk, true},
    {"loop_device_over_a_removed_node_as_drive", RemovedNode, ImageToDisk, false},
    {"loop_device_over_a_removed_node_as_image", RemovedNode, DiskToImage, false},
};

class DisguisedLoopFile : public ::testing::TestWithParam<DisguiseCase> {};

// The mounted file system's file is known by what the loop device says it serves, whatever its
// name leads to now: it is not written, as the drive (AAh) or as the image (creat() failed).
TEST_P(DisguisedLoopFile, IsKnownByWhatTheDeviceServes)
{
    const DisguiseCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    DisguisedFile media;
    ASSERT_TRUE(media.setUp(dir, c.disguise, c.byNobody ? 65534 : 0));
    std::string before = readFile(media.written);
    std::string other = patternBytes(1474560, 41);
    writeFile(dir / "OTHER.IMG", other);
    ASSERT_EQ(symlink(media.written.c_str(), (dir / "TARGET.IMG").c_str()), 0);

    Disk disk{0, 80, 2, 18};
    bool asImage = c.direction == DiskToImage;
    ZantOptions options =
        optionsFor(dir.path, 0, {asImage ? dir / "OTHER.IMG" : media.written, ""});
    options.asNobody = c.byNobody;
    std::string image = asImage ? "TARGET.IMG" : "OTHER.IMG";
    ZantRun run = runZant(transferArguments(c.direction, diskArgument(disk), image), options);

    ExpectedRun expected = asImage ? imageRefused(DiskToImage, disk, image)
                                   : expectedRun(ImageToDisk, disk, image, everyTrack(0xAA));
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_TRUE(sameBytes(readFile(media.written), before)) << "the mounted file system changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, DisguisedLoopFile, ::testing::ValuesIn(disguiseCases), ByWhat());

// --- one medium under several names --------------------------------------------------------

// Writes the first bytes into a FIFO once a reader has opened it, and the rest once the caller
// closes `go`, the end of a pipe it is given; gives up after 20 s without a reader.
pid_t feedInTwo(const std::string& fifo, const std::string& bytes, size_t first, int& go)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(ends[0]);
        go = ends[1];
        return pid;
    }
    close(ends[1]);
    int fd = -1;
    for (int waited = 0; fd < 0 && waited < 2000; ++waited) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            usleep(10000);
    }
    char byte;
    if (fd < 0 || fcntl(fd, F_SETFL, 0) != 0 || write(fd, bytes.data(), first) != ssize_t(first) ||
        read(ends[0], &byte, 1) < 0 ||
        write(fd, bytes.data() + first, bytes.size() - first) != ssize_t(bytes.size() - first))
        _exit(1);
    _exit(0);
}

// A run reading or writing a drive file holds it locked to its end, and every other name of
// some of its bytes is that file while it lasts: a loop device over it, a partition of that
// device, a loop device over a range of it. A second run writing one of them is refused, as the
// drive on every track (AAh), as the image before it is emptied (creat() failed). The first run
// is held in mid-copy by its image, a FIFO, until the second run has ended; it then completes,
// with nothing of the second run on the disk.
struct SecondNameCase {
    const char* what;
    TransferType direction;  // the second run's: DiskToImage writes the name as its image
    MediumName name;
};

const SecondNameCase secondNameCases[] = {
    {"loop_device_over_the_file_as_drive", ImageToDisk, TheDisk},
    {"loop_device_over_the_file_as_image", DiskToImage, TheDisk},
    {"partition_of_that_loop_device_as_drive", ImageToDisk, FirstPartition},
    {"partition_of_that_loop_device_as_image", DiskToImage, FirstPartition},
    {"loop_device_over_a_range_of_the_file_as_drive", ImageToDisk, OverlappingRange},
    {"loop_device_over_a_range_of_the_file_as_image", DiskToImage, OverlappingRange},
};

// The second run, writing the case's name while the first holds the file, and what it must
// answer: refused.
ZantRun writeUnderOtherName(const TempDir& dir, const PartitionedDisk& media,
                            const SecondNameCase& c, ExpectedRun& expected)
{
    const Disk& disk = PartitionedDisk::geometry(c.name);
    std::string drive = c.direction == DiskToImage ? dir / "OTHER.IMG" : media.path(c.name);
    writeFile(dir / "OTHER.IMG", patternBytes(diskBytes(disk), 83));
    EXPECT_EQ(symlink(media.path(c.name).c_str(), (dir / "SECOND.IMG").c_str()), 0);
    std::string imageName = c.direction == DiskToImage ? "SECOND.IMG" : "OTHER.IMG";
    expected = c.direction == DiskToImage
                   ? imageRefused(DiskToImage, disk, imageName)
                   : expectedRun(ImageToDisk, disk, imageName, everyTrack(0xAA));
    return runZant(transferArguments(c.direction, diskArgument(disk), imageName),
                   optionsFor(dir.path, 0, {drive, PartitionedDisk::driveFor(c.name)}));
}

class DriveFileBeingWritten : public ::testing::TestWithParam<SecondNameCase> {};

// The first run's image is fed one record, and the rest once the second run has ended.
TEST_P(DriveFileBeingWritten, IsRefusedUnderEveryOtherName)
{
    const SecondNameCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    PartitionedDisk media;
    ASSERT_TRUE(media.attach(dir, 81));
    std::string image = patternBytes(DiskSectors * S, 82);
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    int go = -1;
    pid_t feeder = feedInTwo(dir / "PIPE.IMG", image, trackBytes(wholeDisk), go);
    ASSERT_GT(feeder, 0);
    DriveFile file{media.file, PartitionedDisk::driveFor(TheDiskFile)};
    StartedZant held =
        startConfirmedZant({"PIPE.IMG", diskArgument(wholeDisk)}, optionsFor(dir.path, 0, file));
    // The first run holds the file from its first track written on: a lock seen before that
    // may still be dropped, when that track is refused while the second run probes the file.
    std::string firstTrack = firstProgressLine(held.output);
    bool locked = lockedByAnother(media.file);

    ExpectedRun expected;
    ZantRun refused = writeUnderOtherName(dir, media, c, expected);
    close(go);
    ZantRun completed = finishZant(held, "");
    completed.output.insert(0, firstTrack);
    int fed = -1;
    waitpid(feeder, &fed, 0);
    media.range.detach();
    media.disk.detach();
    ASSERT_TRUE(locked) << "the first run never held " << media.file;
    EXPECT_TRUE(WIFEXITED(fed) && WEXITSTATUS(fed) == 0) << "the feeder failed";

    EXPECT_EQ(refused.output, expected.output);
    EXPECT_EQ(refused.status, expected.status);
    EXPECT_EQ(completed.output, expectedRun(ImageToDisk, wholeDisk, "PIPE.IMG", allGood).output);
    EXPECT_EQ(completed.status, 0);
    EXPECT_TRUE(sameBytes(readFile(media.file), image));
}

INSTANTIATE_TEST_SUITE_P(Names, DriveFileBeingWritten, ::testing::ValuesIn(secondNameCases),
                         ByWhat());

class DriveFileBeingRead : public ::testing::TestWithParam<SecondNameCase> {};

// The first run's image is read one track, so that the run fills the FIFO and waits, and to its
// end once the second run has ended: it holds the disk as it was.
TEST_P(DriveFileBeingRead, IsRefusedUnderEveryOtherName)
{
    const SecondNameCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    PartitionedDisk media;
    ASSERT_TRUE(media.attach(dir, 84));
    std::string before = readFile(media.file);
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    int reader = open((dir / "PIPE.IMG").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << strerror(errno);
    DriveFile file{media.file, PartitionedDisk::driveFor(TheDiskFile)};
    StartedZant held =
        startConfirmedZant({diskArgument(wholeDisk), "PIPE.IMG"}, optionsFor(dir.path, 0, file));
    std::string firstTrack = firstProgressLine(held.output);
    bool locked = lockedByAnother(media.file);

    ExpectedRun expected;
    ZantRun refused = writeUnderOtherName(dir, media, c, expected);
    std::string copied;
    char chunk[65536];
    ssize_t got;
    fcntl(reader, F_SETFL, 0);
    while ((got = read(reader, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        copied.append(chunk, size_t(got > 0 ? got : 0));
    close(reader);
    ZantRun completed = finishZant(held, "");
    completed.output.insert(0, firstTrack);
    media.range.detach();
    media.disk.detach();
    ASSERT_TRUE(locked) << "the first run never held " << media.file;

    EXPECT_EQ(refused.output, expected.output);
    EXPECT_EQ(refused.status, expected.status);
    EXPECT_EQ(completed.output, expectedRun(DiskToImage, wholeDisk, "PIPE.IMG", allGood).output);
    EXPECT_EQ(completed.status, 0);
    EXPECT_TRUE(sameBytes(copied, before)) << "the image";
    EXPECT_TRUE(sameBytes(readFile(media.file), before)) << "the disk";
}

INSTANTIATE_TEST_SUITE_P(Names, DriveFileBeingRead, ::testing::ValuesIn(secondNameCases),
                         ByWhat());

// A file system mounted from one name is live under every name that shares some of its bytes,
// and only under those: a partition of the disk that lies apart from it may still be written.
struct SharedBytesCase {
    const char* what;
    MediumName mounted, written;
    TransferType direction;  // DiskToImage writes the name as the image, ImageToDisk as the drive
    bool refused;
};

const SharedBytesCase sharedBytesCases[] = {
    {"first_partition_as_drive_while_an_overlapping_range_is_mounted",
     OverlappingRange, FirstPartition, ImageToDisk, true},
    {"second_partition_as_image_while_an_overlapping_range_is_mounted",
     OverlappingRange, SecondPartition, DiskToImage, true},
    {"disk_as_drive_while_a_range_of_its_file_is_mounted",
     OverlappingRange, TheDisk, ImageToDisk, true},
    {"range_as_drive_while_a_partition_it_overlaps_is_mounted",
     FirstPartition, OverlappingRange, ImageToDisk, true},
    {"second_partition_as_drive_while_the_first_is_mounted",
     FirstPartition, SecondPartition, ImageToDisk, false},
    {"second_partition_as_image_while_the_first_is_mounted",
     FirstPartition, SecondPartition, DiskToImage, false},
};

class SharedBytes : public ::testing::TestWithParam<SharedBytesCase> {};

TEST_P(SharedBytes, AreLiveUnderEveryName)
{
    const SharedBytesCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    PartitionedDisk media;
    ASSERT_TRUE(media.attach(dir, 84));
    std::string mounted = media.path(c.mounted);
    ASSERT_EQ(runShell("mkfs.ext2 -q -F " + shellQuoted(mounted) + " >/dev/null 2>&1"), 0);
    Mount mount;
    ASSERT_TRUE(mount.mount("-o ro -t ext2 " + shellQuoted(mounted), dir / "mnt")) << mount.failure;
    std::string before = readFile(media.file);

    const Disk& disk = PartitionedDisk::geometry(c.written);
    std::string other = patternBytes(diskBytes(disk), 85);  // the disk read, or the image written
    writeFile(dir / "OTHER.IMG", other);
    ASSERT_EQ(symlink(media.path(c.written).c_str(), (dir / "TARGET.IMG").c_str()), 0);
    std::string drive = c.direction == DiskToImage ? dir / "OTHER.IMG" : media.path(c.written);
    std::string image = c.direction == DiskToImage ? "TARGET.IMG" : "OTHER.IMG";
    ZantRun run = runZant(transferArguments(c.direction, diskArgument(disk), image),
                          optionsFor(dir.path, 0, {drive, PartitionedDisk::driveFor(c.written)}));
    std::string after = readFile(media.file);

    ExpectedRun expected = !c.refused ? expectedRun(c.direction, disk, image, allGood)
                           : c.direction == DiskToImage
                               ? imageRefused(DiskToImage, disk, image)
                               : expectedRun(ImageToDisk, disk, image, everyTrack(0xAA));
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    if (!c.refused)
        before.replace(SecondStart * S, PartSectors * S, other);
    EXPECT_TRUE(sameBytes(after, before));
}

INSTANTIATE_TEST_SUITE_P(Names, SharedBytes, ::testing::ValuesIn(sharedBytesCases), ByWhat());

// --- made live in the middle of a run -------------------------------------------------------

// What a run writes is looked at again while it writes it: at most once a second, and always
// before its last track. Made live after the first track (a loop device over it mounted), it is
// written no more: from the track where that is seen, a drive's tracks are refused (AAh) and an
// image takes no more records (write() failed), and the run never ends complete over it.

// Sleeps until `after` milliseconds have passed since `from`.
void sleepUntil(const timespec& from, long after)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long passed = (now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000;
    if (passed < after)
        usleep(useconds_t(after - passed) * 1000);
}

// Longer than the run waits between two looks, so that its next write looks again.
constexpr long PastALook = 1300;  // milliseconds

// The loop device that is mounted, read-only so that nothing but the run changes the medium.
enum MountedLoop {
    SetUpOverTheFile,    // set up over the medium, a file, after the first track
    UnusedOverTheFile,   // set up over the file before the run, which may write it while unused
    SetUpOverItsDevice,  // the medium is a loop device over a file, this one set up over it
};

struct MountedOver {
    LoopDevice loop;
    Mount mount;
    bool attach(const std::string& medium, const std::string& options = "")
    {
        return loop.attach(medium, false, options);
    }
    bool mountIt(const TempDir& dir)
    {
        return mount.mount("-o ro -t ext2 " + shellQuoted(loop.device), dir / "mnt");
    }
};

// A drive written from a FIFO fed its first record, then mounted, then fed the rest: at once,
// or after a while longer than the run waits between two looks.
struct LiveDriveCase {
    const char* what;
    MountedLoop loop;
    Disk disk;
    unsigned fed;  // records of the image in all, the first of them fed before the mount
    bool waited;
};

const LiveDriveCase liveDriveCases[] = {
    // The next track looks again, and it and every later one are refused up to the limit.
    {"drive_file_mounted_a_while_before_its_next_track",
     SetUpOverTheFile, {0, 80, 2, 18}, 160, true},
    {"loop_device_drive_under_a_loop_device_mounted_a_while_before_its_next_track",
     SetUpOverItsDevice, {0, 80, 2, 18}, 160, true},
    // The last track looks again, however soon after the last look it comes.
    {"drive_file_mounted_just_before_its_last_track", SetUpOverTheFile, {0, 1, 2, 18}, 2, false},
    // Mounting sets up no device: the look sees it all the same.
    {"drive_file_of_an_unused_loop_device_mounted_just_before_its_last_track",
     UnusedOverTheFile, {0, 1, 2, 18}, 2, false},
    // An image that ends before the disk argument's last track: the end looks again, and the
    // run cannot tell that none of its tracks went under the file system: write() failed.
    {"drive_file_mounted_just_before_a_partial_copy_ends",
     SetUpOverTheFile, {0, 80, 2, 18}, 1, false},
};

class LiveDriveMidRun : public ::testing::TestWithParam<LiveDriveCase> {};

// The first record is the drive's own first track, so that the file system stays whole: the
// drive ends as it was, whatever the run did, or the run wrote into it.
TEST_P(LiveDriveMidRun, IsRefusedFromTheTrackThatSeesIt)
{
    const LiveDriveCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    std::string file = dir / "drive.img";
    ASSERT_TRUE(makeExt2Medium(file));
    std::string before = readFile(file);
    std::string image = patternBytes(c.fed * trackBytes(c.disk), 90);
    image.replace(0, trackBytes(c.disk), before, 0, trackBytes(c.disk));
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    int go = -1;
    pid_t feeder = feedInTwo(dir / "PIPE.IMG", image, trackBytes(c.disk), go);
    ASSERT_GT(feeder, 0);
    LoopDevice drive;
    MountedOver live;
    if (c.loop == SetUpOverItsDevice) {
        ASSERT_TRUE(drive.attach(file));
    }
    if (c.loop == UnusedOverTheFile) {
        ASSERT_TRUE(live.attach(file));
    }
    std::string written = c.loop == SetUpOverItsDevice ? drive.device : file;
    StartedZant held = startConfirmedZant({"PIPE.IMG", diskArgument(c.disk)},
                                          optionsFor(dir.path, 0, {written, "80:2:18"}));
    std::string firstTrack = firstProgressLine(held.output);
    timespec firstSeen;
    clock_gettime(CLOCK_MONOTONIC, &firstSeen);

    bool mounted = (c.loop == UnusedOverTheFile || live.attach(written)) && live.mountIt(dir);
    if (c.waited)
        sleepUntil(firstSeen, PastALook);
    close(go);
    ZantRun run = finishZant(held, "");
    run.output.insert(0, firstTrack);
    waitpid(feeder, nullptr, 0);
    std::string after = readFile(file);
    ASSERT_TRUE(mounted) << live.mount.failure;

    ExpectedRun expected =
        expectedRun(ImageToDisk, c.disk, "PIPE.IMG", [](unsigned track, unsigned head) {
            return track == 0 && head == 0 ? 0u : 0xAAu;
        });
    if (c.fed < c.disk.tracks * c.disk.heads) {
        expected.output = announcement(ImageToDisk, c.disk, "PIPE.IMG") +
                          goodTrackLines(c.disk, c.fed) + writeFailed;
        expected.status = 2;
    }
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_TRUE(sameBytes(after, before)) << "the mounted file system changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveDriveMidRun, ::testing::ValuesIn(liveDriveCases), ByWhat());

// An image written from a drive of 8192 one-sector tracks whose first MiB holds an ext2 file
// system: the run stops when its output fills the pipe, some 2,500 records in, and a loop
// device over that first MiB of the image is mounted; its output is then read, at once or after
// a while longer than the run waits between two looks.
struct LiveImageCase {
    const char* what;
    MountedLoop loop;
    bool waited;
};

const LiveImageCase liveImageCases[] = {
    // The next record looks again: nothing more reaches the image.
    {"image_file_mounted_a_while_before_its_next_record", SetUpOverTheFile, true},
    {"loop_device_image_under_a_loop_device_mounted_a_while_before_its_next_record",
     SetUpOverItsDevice, true},
    // The last record looks again, however soon after the last look it comes.
    {"image_file_mounted_just_before_its_last_record", SetUpOverTheFile, false},
    // Mounting sets up no device: the look sees it all the same.
    {"image_file_of_an_unused_loop_device_mounted_just_before_its_last_record",
     UnusedOverTheFile, false},
};

constexpr size_t FileSystemBytes = 1 << 20;

// The number of progress lines in the output.
unsigned progressLines(const std::string& output)
{
    unsigned lines = 0;
    for (size_t at = output.find(" : 0x"); at != std::string::npos;
         at = output.find(" : 0x", at + 1))
        ++lines;
    return lines;
}

class LiveImageMidRun : public ::testing::TestWithParam<LiveImageCase> {};

TEST_P(LiveImageMidRun, TakesNoMoreRecords)
{
    const LiveImageCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    Disk disk{0, 1024, 8, 1};
    std::string fileSystem = dir / "fs.img";
    writeFile(fileSystem, std::string(FileSystemBytes, '\0'));
    ASSERT_EQ(runShell("mkfs.ext2 -q -F " + shellQuoted(fileSystem) + " >/dev/null 2>&1"), 0);
    std::string past = patternBytes(diskBytes(disk) - FileSystemBytes, 91);
    std::string medium = readFile(fileSystem) + past;
    DriveFile drive = driveHolding(dir, "1024:8:1", medium);
    // A device image holds the same file system from the start, and other bytes past it; an
    // image under a loop device set up before the run is a file of the disk's size.
    LoopDevice device;
    MountedOver live;
    std::string imagePath = dir / "COPY.IMG";
    if (c.loop == SetUpOverItsDevice) {
        writeFile(dir / "device.img", readFile(fileSystem) + patternBytes(past.size(), 92));
        ASSERT_TRUE(device.attach(dir / "device.img"));
        imagePath = device.device;
        ASSERT_EQ(symlink(imagePath.c_str(), (dir / "COPY.IMG").c_str()), 0);
    }
    if (c.loop == UnusedOverTheFile) {
        writeFile(imagePath, patternBytes(diskBytes(disk), 93));
        ASSERT_TRUE(live.attach(imagePath));
    }
    StartedZant held =
        startConfirmedZant({diskArgument(disk), "COPY"}, optionsFor(dir.path, 0, drive));
    std::string firstTrack = firstProgressLine(held.output);
    timespec firstSeen;
    clock_gettime(CLOCK_MONOTONIC, &firstSeen);
    // The image must hold the whole file system before a loop device over it can be mounted.
    struct stat info;
    for (int tries = 0; c.loop != SetUpOverItsDevice && tries < 2000 &&
                        (stat(imagePath.c_str(), &info) != 0 ||
                         size_t(info.st_size) < FileSystemBytes);
         ++tries)
        usleep(10000);

    bool mounted = (c.loop == UnusedOverTheFile ||
                    live.attach(imagePath, "--sizelimit " + std::to_string(FileSystemBytes))) &&
                   live.mountIt(dir);
    if (c.waited)
        sleepUntil(firstSeen, PastALook);
    // A device's bytes are read through its cache, as the run writes them.
    std::string atTheMount = readFile(imagePath);
    ZantRun run = finishZant(held, "");
    run.output.insert(0, firstTrack);
    std::string after = readFile(imagePath);
    ASSERT_TRUE(mounted) << live.mount.failure;

    // Every line but the last is of a record written; the last one's record was refused.
    unsigned lines = progressLines(run.output);
    EXPECT_TRUE(sameScreen(run.output, announcement(DiskToImage, disk, "COPY.IMG") +
                                           goodTrackLines(disk, lines) + writeFailed));
    EXPECT_EQ(run.status, 2);
    if (c.waited) {
        EXPECT_TRUE(sameBytes(after, atTheMount)) << "the image changed under its file system";
    }
    if (c.loop != SetUpOverItsDevice) {
        EXPECT_TRUE(sameBytes(after, medium.substr(0, (lines - 1) * S)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveImageMidRun, ::testing::ValuesIn(liveImageCases), ByWhat());

} // namespace
