// Loop devices through the built program: a drive file behind a mounted file system, live file
// systems behind stacks of loop devices, a loop device's file known by what the device says
// rather than by its name, and bytes one medium shares with another name of it live under both.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

} // namespace
