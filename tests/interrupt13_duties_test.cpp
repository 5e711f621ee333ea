// The duties of platform/interrupt13.h, each under its heading there: the statuses of the disk
// services, a request that ends at its track, the zeros and the sectors a failed read keeps, a
// verify, a failed write, the retries and 06h of a BIOS, other runs and other users, the drive's
// flush, the looks during the run, and DOS's buffers.
#include <fcntl.h>
#include <signal.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bad_sector_disk.h"
#include "dosbox.h"
#include "expected_output.h"
#include "partitioned_disk.h"
#include "platforms.h"
#include "real_bios.h"
#include "stand_in.h"
#include "zant_test.h"

namespace {

constexpr size_t S = 512;
constexpr size_t Record = 9 * S;  // a track record of nine sectors

// A loop device added for one test with no file behind it, and a node for it in the test's
// folder; removed when the test ends.
struct UnboundLoopDevice {
    int number = -1;
    std::string node;
    bool add(const std::string& dir)
    {
        expectRunningAlone("adds a loop device");
        int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            ADD_FAILURE() << "/dev/loop-control: " << strerror(errno);
            return false;
        }
        // High numbers, which losetup -f in the tests beside this one does not reach first.
        for (int n = 900 + getpid() % 100; n < 2000 && number < 0; ++n)
            if (ioctl(control, LOOP_CTL_ADD, n) == n)
                number = n;
        close(control);
        if (number < 0) {
            ADD_FAILURE() << "no loop device could be added";
            return false;
        }
        unsigned major = 0, minor = 0;
        std::string numbers = readFile("/sys/block/loop" + std::to_string(number) + "/dev");
        node = dir + "/loop" + std::to_string(number);
        if (sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2 ||
            mknod(node.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) {
            ADD_FAILURE() << "no node for loop" << number << ": " << numbers;
            return false;
        }
        return true;
    }
    ~UnboundLoopDevice()
    {
        int control = number >= 0 ? open("/dev/loop-control", O_RDWR | O_CLOEXEC) : -1;
        if (control >= 0) {
            ioctl(control, LOOP_CTL_REMOVE, number);
            close(control);
        }
    }
};

// A descriptor closed when the test ends, however it ends.
struct HeldFile {
    int fd = -1;
    ~HeldFile()
    {
        if (fd >= 0)
            close(fd);
    }
};

// --- The statuses of a stand-in -----------------------------------------------------------
// interrupt13.h: Linux's stand-in answers with the statuses of bios.h, as a PC BIOS would. A
// medium of no known geometry (0Ch) is found by Linux's rules of geometry, whose cases are
// platform_test's (FileMedia.MediumWithoutGeometryAnswersEveryRequestWith0Ch); the live file
// systems of loop_device_test answer AAh too, and Linux's floppy driver (guest/floppy_test) 03h,
// 80h and AAh. On DOS a BIOS answers with its own.

TEST(TheStatusesOfAStandIn, LinuxDriveWithoutMediumIsNotReady)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    const struct {
        const char* what;
        bool named;
        std::string path;
    } cases[] = {
        {"hard disk without a variable", false, ""},
        {"empty variable", true, ""},
        {"missing file", true, dir / "missing.img"},
        {"folder", true, dir / "folder"},
        {"character device", true, "/dev/null"},
        {"FIFO without a writer", true, dir / "fifo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned drive = newHardDisk();
        if (c.named)
            nameDrive(drive, c.path);
        else
            unsetenv(driveVariable(drive).c_str());
        // In a child with an alarm, so a medium that hangs the stand-in fails the test.
        std::vector<Answer> answers = inChild([&] {
            alarm(10);
            std::string buffer = patternBytes(18 * Sector, 10);
            std::vector<Answer> all{
                readSectors(drive, 0, 0, 1, 18),
                {request(VerifySectors, drive, 0, 0, 1, 1, buffer.data()), ""},
                {writeSectors(drive, 0, 0, 1, buffer), ""},
            };
            return all;
        });
        ASSERT_EQ(answers.size(), 3u);
        for (const Answer& a : answers)
            EXPECT_EQ(word(a.status), word(0x8000));
    }
    EXPECT_FALSE(fileExists(dir / "missing.img")) << "a write created the missing medium";
}

// An unbound loop device, or one over an empty file, has no medium: its size is 0.
TEST(TheStatusesOfAStandIn, LinuxBlockDeviceWithoutMediumIsNotReady)
{
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    writeFile(dir / "empty.img", "");
    LoopDevice overEmptyFile;
    ASSERT_TRUE(overEmptyFile.attach(dir / "empty.img"));
    UnboundLoopDevice unbound;
    ASSERT_TRUE(unbound.add(dir.path));
    const struct {
        const char* what;
        std::string device;
        bool hardDisk;
    } cases[] = {
        {"unbound loop device as a diskette", unbound.node, false},
        {"unbound loop device as a hard disk", unbound.node, true},
        {"loop device over an empty file as a diskette", overEmptyFile.device, false},
        {"loop device over an empty file as a hard disk", overEmptyFile.device, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned drive = c.hardDisk ? newHardDisk() : newDisketteDrive();
        nameDrive(drive, c.device);
        std::vector<Answer> answers = inChild([&] {
            std::string buffer = patternBytes(18 * Sector, 30);
            return std::vector<Answer>{
                readSectors(drive, 0, 0, 1, 18),
                {request(VerifySectors, drive, 0, 0, 1, 1, buffer.data()), ""},
                {writeSectors(drive, 0, 0, 1, buffer), ""},
            };
        });
        ASSERT_EQ(answers.size(), 3u);
        for (const Answer& a : answers)
            EXPECT_EQ(word(a.status), word(0x8000));
    }
}

TEST(TheStatusesOfAStandIn, LinuxReadOnlyMediumRefusesWritesAsWriteProtected)
{
    ZANT_REQUIRE(isRoot(), "a read-only mount needs root (file permissions do not stop root)");
    TempDir dir;
    Mount mount;
    ASSERT_TRUE(mount.mount("-t tmpfs -o size=4m tmpfs", dir / "ro")) << mount.failure;
    std::string path = dir / "ro/floppy.img";
    std::string image = patternBytes(1474560, 13);
    writeFile(path, image);
    ASSERT_EQ(runShell("mount -o remount,ro " + shellQuoted(mount.dir)), 0);
    unsigned drive = newDisketteDrive();
    nameDrive(drive, path);

    std::vector<Answer> answers = inChild([&] {
        return std::vector<Answer>{
            {writeSectors(drive, 0, 0, 1, patternBytes(18 * Sector, 14)), ""},
            readSectors(drive, 0, 0, 1, 18),
            {writeSectors(drive, 1, 0, 1, patternBytes(18 * Sector, 14)), ""},
        };
    });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(word(answers[0].status), word(0x0300));
    EXPECT_EQ(word(answers[1].status), word(0x0012)) << "reads go on after a refused write";
    EXPECT_TRUE(sameBytes(answers[1].bytes, sectorsOf(image, 0, 18)));
    EXPECT_EQ(word(answers[2].status), word(0x0300));
    EXPECT_TRUE(sameBytes(readFile(path), image));
}

TEST(TheStatusesOfAStandIn, LinuxMediumWithoutWritePermissionIsWriteProtected)
{
    TempDir dir;
    NamedMedium medium = newMedium(dir, false, HighDensity, nullptr);
    const std::string &path = medium.path, &image = medium.bytes;
    unsigned drive = medium.drive;
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);

    // Permissions do not stop root, so the child gives up root first.
    std::vector<Answer> answers = inChild([&] {
        if (isRoot() && !becomeNobody())
            _exit(4);
        return std::vector<Answer>{
            readSectors(drive, 0, 0, 1, 18),
            {writeSectors(drive, 0, 0, 1, patternBytes(18 * Sector, 26)), ""},
        };
    });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(word(answers[0].status), word(0x0012));
    EXPECT_EQ(word(answers[1].status), word(0x0300));
    EXPECT_TRUE(sameBytes(readFile(path), image));
}

TEST(TheStatusesOfAStandIn, LinuxReadOnlyLoopDeviceRefusesWritesAsWriteProtected)
{
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    std::string path = dir / "floppy.img";
    std::string image = patternBytes(1474560, 17);
    writeFile(path, image);
    LoopDevice loop;
    ASSERT_TRUE(loop.attach(path, true));
    unsigned drive = newDisketteDrive();
    nameDrive(drive, loop.device);

    std::vector<Answer> answers = inChild([&] {
        return std::vector<Answer>{
            readSectors(drive, 7, 1, 1, 18),
            {writeSectors(drive, 7, 1, 1, patternBytes(18 * Sector, 18)), ""},
        };
    });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(word(answers[0].status), word(0x0012));
    EXPECT_TRUE(sameBytes(answers[0].bytes, sectorsOf(image, 7 * 36 + 18, 18)));
    EXPECT_EQ(word(answers[1].status), word(0x0300));
    EXPECT_TRUE(sameBytes(readFile(path), image));
}

TEST(TheStatusesOfAStandIn, LinuxMountedLoopDeviceRefusesWritesAsInUse)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    std::string path = dir / "floppy.img";
    ASSERT_TRUE(makeExt2Medium(path));
    // Track 40 head 0 lies among the data blocks of the new, empty file system.
    std::string before = sectorsOf(readFile(path), 1440, 18);
    {
        LoopDevice loop;
        ASSERT_TRUE(loop.attach(path));
        Mount mount;
        ASSERT_TRUE(mount.mount("-t ext2 " + shellQuoted(loop.device), dir / "mnt"))
            << mount.failure;
        unsigned drive = newDisketteDrive();
        nameDrive(drive, loop.device);

        std::vector<Answer> answers = inChild([&] {
            return std::vector<Answer>{
                readSectors(drive, 40, 0, 1, 18),
                {writeSectors(drive, 40, 0, 1, patternBytes(18 * Sector, 20)), ""},
            };
        });
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(word(answers[0].status), word(0x0012)) << "a mounted medium can still be read";
        EXPECT_TRUE(sameBytes(answers[0].bytes, before));
        EXPECT_EQ(word(answers[1].status), word(0xAA00));
    }
    EXPECT_TRUE(sameBytes(sectorsOf(readFile(path), 1440, 18), before));
}

// The file behind a loop device in use is that device's medium under another name: writing it
// would overwrite a live file system, so it is refused on every track as the device itself is.
// Reading it is allowed, as reading a mounted device is. The drive is named by a hard link,
// since the loop device knows its file by identity, not by name.
TEST(TheStatusesOfAStandIn, LinuxFileBehindALoopDeviceInUseRefusesWritesAsInUse)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    enum Use { Mounted, HeldExclusively, Unused };
    const struct {
        const char* what;
        Use use;
        uint16_t written;
    } cases[] = {
        {"mounted", Mounted, 0xAA00},
        {"held exclusively by another program", HeldExclusively, 0xAA00},
        {"attached but not in use", Unused, 0x0012},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir / "floppy.img";
        ASSERT_TRUE(makeExt2Medium(path));
        ASSERT_EQ(link(path.c_str(), (dir / "drive.img").c_str()), 0);
        // Tracks 40 and 41 lie among the data blocks of the new, empty file system.
        std::string before = readFile(path);
        std::string track40 = patternBytes(18 * Sector, 32), track41 = patternBytes(18 * Sector, 33);
        std::vector<Answer> answers;
        {
            LoopDevice loop;
            ASSERT_TRUE(loop.attach(path));
            Mount mount;
            HeldFile held;
            if (c.use == Mounted) {
                ASSERT_TRUE(mount.mount("-t ext2 " + shellQuoted(loop.device), dir / "mnt"))
            << mount.failure;
            }
            if (c.use == HeldExclusively) {
                held.fd = open(loop.device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
                ASSERT_GE(held.fd, 0) << strerror(errno);
            }
            unsigned drive = newDisketteDrive();
            nameDrive(drive, dir / "drive.img");
            answers = inChild([&] {
                return std::vector<Answer>{
                    readSectors(drive, 40, 0, 1, 18),
                    {writeSectors(drive, 40, 0, 1, track40), ""},
                    {writeSectors(drive, 41, 1, 1, track41), ""},
                };
            });
        }
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(word(answers[0].status), word(0x0012));
        EXPECT_TRUE(sameBytes(answers[0].bytes, sectorsOf(before, 1440, 18)));
        EXPECT_EQ(word(answers[1].status), word(c.written));
        EXPECT_EQ(word(answers[2].status), word(c.written));
        bool refused = c.written != 0x0012;
        std::string after = readFile(path);
        EXPECT_TRUE(sameBytes(sectorsOf(after, 1440, 18), refused ? sectorsOf(before, 1440, 18) : track40));
        EXPECT_TRUE(sameBytes(sectorsOf(after, 1494, 18), refused ? sectorsOf(before, 1494, 18) : track41));
    }
}

// A BIOS's own statuses: SeaBIOS's.
constexpr unsigned WriteProtected = 0x03;

// A write-protected diskette refuses every track with 03h and stays as it was, and still
// reads; a cylinder or head past the drive's is out of SeaBIOS's range (01h), where more
// sectors than the track has run on into the next track and succeed, as the emulated
// controller does it. In the empty drive every request fails with 20h (17 zero records
// are left, and nothing written); drive 2 does not exist (01h).
TEST(TheStatusesOfAStandIn, RealBiosProtectedEmptyAndMissingDrivesAndArgumentsPastTheMedium)
{
    REQUIRE_PC(PcBios::SeaBios);
    TempDir dir;
    const Disk diskette{1, 80, 2, 18};
    std::string medium = patternBytes(diskBytes(diskette), 4);
    writeFile(dir / "protected.img", medium);
    PcMachine machine;
    machine.b = {dir / "protected.img", "144", true};
    machine.files["WRITE.IMG"] = patternBytes(diskBytes(diskette), 5);
    machine.files["EMPTYW.IMG"] = machine.files["WRITE.IMG"];
    const Disk cylinders{1, 81, 2, 18}, heads{1, 80, 3, 18}, sectors{1, 80, 2, 21},
        missing{2, 80, 2, 18};
    const Transfer write{"WRITE", ImageToDisk, diskette}, read{"READ", DiskToImage, diskette},
        pastCylinders{"CYLS", DiskToImage, cylinders}, pastHeads{"HEADS", DiskToImage, heads},
        pastSectors{"SECTORS", DiskToImage, sectors}, emptyRead{"EMPTYR", DiskToImage, diskette},
        emptyWrite{"EMPTYW", ImageToDisk, diskette}, noDrive{"NODRIVE", DiskToImage, missing};

    PcRun run = runPc(dir, machine,
                      {step(write), step(read), step(pastCylinders), step(pastHeads),
                       step(pastSectors), changeStep(1, ""), step(emptyRead), step(emptyWrite),
                       step(noDrive)});
    ASSERT_FINISHED(run);
    ExpectedRun written = expectImageToDisk(diskette, "WRITE.IMG", machine.files["WRITE.IMG"],
                                            medium, answering(everyTrack(WriteProtected)));
    expectRun(run, write.name, written);
    EXPECT_TRUE(sameBytes(readFile(dir / "protected.img"), written.medium));
    expectLikeLinux(run, read, onLinux(dir, read, medium));

    for (const Transfer* past : {&pastCylinders, &pastHeads, &pastSectors}) {
        ExpectedRun expected = expectDiskToImage(past->disk, imageName(*past), medium,
                                                 seaBiosDiskette(diskette, past->disk));
        expectRun(run, past->name, expected);
        EXPECT_TRUE(sameBytes(run.file(imageName(*past)), expected.image)) << past->name;
    }

    ExpectedRun emptied = expectDiskToImage(diskette, "EMPTYR.IMG", "",
                                            answering(everyTrack(SeaBiosNoDiskette)));
    expectRun(run, emptyRead.name, emptied);
    EXPECT_TRUE(sameBytes(run.file("EMPTYR.IMG"), emptied.image));
    expectRun(run, emptyWrite.name,
              expectedRun(ImageToDisk, diskette, "EMPTYW.IMG", everyTrack(SeaBiosNoDiskette)));
    expectRun(run, noDrive.name,
              expectedRun(DiskToImage, missing, "NODRIVE.IMG", everyTrack(SeaBiosOutOfRange)));
}

// --- A request ends at the last sector of its track ---------------------------------------
// interrupt13.h: a stand-in moves the sectors the track has and answers 04h. A BIOS does as its
// controller does: SeaBIOS's goes on into the next track, the run SECTORS of
// TheStatusesOfAStandIn.RealBiosProtectedEmptyAndMissingDrives... above.

TEST(ARequestEndsAtTheLastSectorOfItsTrack, LinuxRequestsStopAtTheEndOfTheMediumsTrack)
{
    // A 1.44 MB medium: 80 cylinders, 2 heads, 18 sectors, whatever the request asks for.
    const struct {
        const char* what;
        unsigned track, head, sector, count;
        uint16_t status;
        unsigned stored;
    } cases[] = {
        {"whole track", 5, 1, 1, 18, 0x0012, 18},
        {"21 sectors of the first track", 0, 0, 1, 21, 0x0412, 18},
        {"21 sectors of the last track", 79, 1, 1, 21, 0x0412, 18},
        {"from the middle to the end", 0, 1, 10, 9, 0x0009, 9},
        {"from the middle past the end", 0, 1, 10, 10, 0x0409, 9},
        {"last sector", 3, 0, 18, 1, 0x0001, 1},
        {"sector past the last", 3, 0, 19, 1, 0x0400, 0},
        {"head past the last", 3, 2, 1, 18, 0x0400, 0},
        {"cylinder past the last", 80, 0, 1, 18, 0x0400, 0},
        {"highest cylinder", 1023, 1, 1, 18, 0x0400, 0},
    };
    TempDir dir;
    NamedMedium medium = newMedium(dir, false, HighDensity, nullptr);
    const std::string& image = medium.bytes;
    unsigned drive = medium.drive;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = readSectors(drive, c.track, c.head, c.sector, c.count);
        EXPECT_EQ(word(a.status), word(c.status));
        uint64_t first = (uint64_t(c.track) * 2 + c.head) * 18 + c.sector - 1;
        EXPECT_TRUE(sameBytes(a.bytes, sectorsOf(image, first, c.stored) +
                                           zeros(c.count - c.stored)));
    }
}

TEST(ARequestEndsAtTheLastSectorOfItsTrack, LinuxWritesLandOnTheirOwnSectorsOnly)
{
    TempDir dir;
    NamedMedium medium = newMedium(dir, false, bytesOf({80, 2, 9}), nullptr);
    const std::string& path = medium.path;
    unsigned drive = medium.drive;

    // Every track of a 720 KB medium, the odd heads first.
    std::string written = patternBytes(737280, 6);
    for (unsigned head : {1u, 0u})
        for (unsigned track = 0; track < 80; ++track)
            ASSERT_EQ(word(writeSectors(drive, track, head, 1,
                                        sectorsOf(written, (track * 2 + head) * 9, 9))),
                      word(0x0009));
    EXPECT_TRUE(sameBytes(readFile(path), written));
    expectMediumReads(drive, written, {80, 2, 9});

    // 18 sectors asked of a 9-sector track: the first 9 are written, the next track is not.
    std::string more = patternBytes(18 * Sector, 7);
    EXPECT_EQ(word(writeSectors(drive, 40, 0, 1, more)), word(0x0409));
    std::string expected = written;
    expected.replace(40 * 2 * 9 * Sector, 9 * Sector, more.substr(0, 9 * Sector));
    EXPECT_TRUE(sameBytes(readFile(path), expected));

    // Past the last cylinder nothing is written.
    EXPECT_EQ(word(writeSectors(drive, 80, 0, 1, more)), word(0x0400));
    EXPECT_TRUE(sameBytes(readFile(path), expected));
}

// --- A read leaves zeros where it stored nothing -------------------------------------------
// interrupt13.h: whatever the buffer held. On Linux the readers here fill their buffer first
// (readSectors): ARequestEndsAtTheLastSectorOfItsTrack's reads past the track, and the failing
// media of EverySectorThatReadsIsKept.

// DOSBox starts with zeroed memory, where a PC's holds what earlier programs left: DIRTY.COM
// leaves 0012h everywhere first. A disk argument that gives no sectors must still find them
// zero, and a transfer must go as on clean memory.
TEST(AReadLeavesZerosWhereItStoredNothing, DosMemoryThatIsNotZeroAtStartIsZeroWhereNothingWasStored)
{
    REQUIRE_DOS();
    REQUIRE_HOOK();
    DosScratch machine;
    std::string before = mediumBytes(diskette360.bytes(), 5);
    DosMachine setup = withDiskette(machine, before);
    setup.dirtyMemory = true;

    DosRun refused = runZantCom(machine, setup, {"0:40:2", "FLOPPY"});
    ASSERT_EQ(refused.problem, "");
    EXPECT_TRUE(sameScreen(refused.output, dosText(geometryRefusal)));
    EXPECT_EQ(refused.status, 1);

    DosRun copied = runZantCom(machine, setup, {"0:40:2:9", "FLOPPY"});
    ASSERT_EQ(copied.problem, "");
    Disk disk{0, 40, 2, 9};
    ExpectedRun expected =
        expectDiskToImage(disk, "FLOPPY.IMG", before, dosboxDrive(diskette360, disk, DiskToImage));
    EXPECT_TRUE(sameScreen(copied.output, dosText(expected.output)));
    EXPECT_EQ(copied.status, 0);
    EXPECT_TRUE(sameBytes(readFile(machine.c("FLOPPY.IMG")), expected.image));

    // The first tracks fail into the track buffer as DOS gave it: a bad sector after two that
    // read, then a track with no diskette (80h). What the BIOS did not store is zero in the
    // image, not what memory held.
    setup.hook = "02:00:00:00:03=10 02:00:00:01=80";
    DosRun failing = runZantCom(machine, setup, {"0:40:2:9", "FAILING"});
    ASSERT_EQ(failing.problem, "");
    std::vector<Rule> rules = parseRules(*setup.hook);
    expected = expectDiskToImage(disk, "FAILING.IMG", before,
                                 dosboxDrive(diskette360, disk, DiskToImage, rules));
    EXPECT_TRUE(sameScreen(failing.output, dosText(expected.output)));
    EXPECT_EQ(failing.status, 0);
    EXPECT_TRUE(sameBytes(readFile(machine.c("FAILING.IMG")), expected.image));
}

// --- Every sector that reads is kept ------------------------------------------------------
// interrupt13.h: a read that fails is read again one sector at a time. The bad sectors of a
// Linux drive come from a FUSE file system that fails them, those of a DOS drive from HOOK13
// failing them at the BIOS as a PC BIOS does (the sectors before the bad one read, none after
// it): both platforms keep every sector that reads, the image and the lines as the model has
// them. (More tracks of bad sectors on DOS, with statuses other than 10h: DosTransfer's
// bad_sector_5_of_9, bad_first_and_last_sectors and two_bad_sectors__the_first_one_s_status.)
struct BadSector {
    unsigned cylinder, head, sector;
};

struct KeptCase {
    const char* what;
    const Medium* medium;  // whole, as the disk argument
    std::vector<BadSector> bad;
    const char* shown;     // a part of the screen spelled out as a check of the model, or none
    bool onLinux, onDos;
};

// Three tracks of one head are no diskette DOSBox knows: that case is Linux's.
const Medium threeTracks{"27 sectors of one head", {0, 3, 1, 9}, false};

const KeptCase keptCases[] = {
    {"two_bad_sectors_of_a_track", &threeTracks, {{1, 0, 5}, {1, 0, 7}},
     "Track 0, Head 0 : 0x00\rTrack 1, Head 0 : 0x10\r\nTrack 2, Head 0 : 0x00\r\n"
     "Copy Completed with 1 errors\n",
     true, false},
    // Track 3 head 1 sector 5; track 10 head 0 sectors 2 and 8; track 39 head 1 sector 9.
    {"four_bad_sectors_of_a_360_KB_diskette", &diskette360,
     {{3, 1, 5}, {10, 0, 2}, {10, 0, 8}, {39, 1, 9}}, nullptr, true, true},
};

class EverySectorThatReadsIsKept : public ::testing::TestWithParam<OnPlatform<KeptCase>> {};

TEST_P(EverySectorThatReadsIsKept, FailedReadIsReadAgainSectorBySector)
{
    const KeptCase& c = *GetParam().c;
    Platform platform = GetParam().platform;
    const Disk& disk = c.medium->geometry;
    std::string rules;
    for (const BadSector& b : c.bad) {
        char rule[32];
        snprintf(rule, sizeof rule, "02:00:%02X:%02X:%02X=10 ", b.cylinder, b.head, b.sector);
        rules += rule;
    }
    DosScratch machine;
    std::string bytes = mediumBytes(c.medium->bytes(), 4);
    DosMachine setup = withDiskette(machine, bytes);
    ExpectedRun expected =
        expectDiskToImage(disk, "COPY.IMG", bytes,
                          dosboxDrive(*c.medium, disk, DiskToImage, parseRules(rules)));
    if (c.shown) {
        EXPECT_NE(expected.output.find(c.shown), std::string::npos) << "the case's own text";
    }

    ZantRun run;
    BadSectorDisk badDisk;
    if (platform == Platform::Dos) {
        REQUIRE_DOS();
        REQUIRE_HOOK();
        setup.hook = rules;
        run = runOn(platform, machine, setup, {diskArgument(disk), "COPY"});
    } else {
        REQUIRE_FUSE();
        std::vector<uint64_t> sectors;
        for (const BadSector& b : c.bad)
            sectors.push_back(trackOffset(disk, b.cylinder, b.head) / S + b.sector - 1);
        ZANT_REQUIRE(badDisk.start(machine.dir / "medium.img", machine.dir / "mnt", sectors, {}),
                     badDisk.error);
        run = runZant({diskArgument(disk), "COPY"},
                      optionsFor(machine.c(), 0, {badDisk.path, diskArgument(disk).substr(2)}));
    }
    EXPECT_TRUE(sameScreen(run.output, screenOn(platform, expected.output)));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(sameBytes(readFile(machine.c("COPY.IMG")), expected.image));
}

INSTANTIATE_ON_PLATFORMS(EverySectorThatReadsIsKept, keptCases);

// The stand-in in the test's own process, with the failing sectors of the other services: a
// verify that moves nothing, a failed write that leaves its track. Track 3 head 1 starts with
// a bad sector (126) that shares its page of memory with the end of track 3 head 0; track 10
// head 0 ends with one (377). Track 5 head 1 has a sector (200) that cannot be written.
void checkFailingMedium(bool throughLoopDevice)
{
    REQUIRE_FUSE();
    if (throughLoopDevice) {
        REQUIRE_LOOP_DEVICES();
    }
    TempDir dir;
    std::string backing = dir / "floppy.img";
    std::string image = patternBytes(1474560, 21);
    writeFile(backing, image);
    BadSectorDisk disk;
    bool started = disk.start(backing, dir / "fuse", {126, 377}, {200});
    ZANT_REQUIRE(started, disk.error);
    LoopDevice loop;
    if (throughLoopDevice) {
        ASSERT_TRUE(loop.attach(disk.path));
    }
    unsigned drive = newDisketteDrive();
    nameDrive(drive, throughLoopDevice ? loop.device : disk.path);

    std::string newTrack5Head0 = patternBytes(18 * Sector, 22);
    std::vector<Answer> answers = inChild([&] {
        std::string untouched(18 * Sector, '\xEE');
        std::vector<Answer> all{
            readSectors(drive, 3, 1, 1, 18),
            readSectors(drive, 3, 0, 1, 18),
            readSectors(drive, 10, 0, 1, 18),
            {request(VerifySectors, drive, 3, 1, 1, 18, untouched.data()), untouched},
            {request(VerifySectors, drive, 3, 0, 1, 18, untouched.data()), untouched},
            {writeSectors(drive, 5, 1, 1, patternBytes(18 * Sector, 23)), ""},
            {writeSectors(drive, 5, 0, 1, newTrack5Head0), ""},
        };
        return all;
    });
    ASSERT_EQ(answers.size(), 7u);

    EXPECT_EQ(answers[0].status >> 8, 0x10) << word(answers[0].status);
    EXPECT_TRUE(sameBytes(answers[0].bytes, zeros(1) + sectorsOf(image, 127, 17)))
        << "the readable sectors are stored, the bad one is zero whatever the buffer held";
    EXPECT_EQ(word(answers[1].status), word(0x0012)) << "the track next to the bad sector";
    EXPECT_TRUE(sameBytes(answers[1].bytes, sectorsOf(image, 108, 18)));
    EXPECT_EQ(answers[2].status >> 8, 0x10) << word(answers[2].status);
    EXPECT_TRUE(sameBytes(answers[2].bytes, sectorsOf(image, 360, 17) + zeros(1)));

    EXPECT_EQ(answers[3].status >> 8, 0x10) << word(answers[3].status);
    EXPECT_EQ(word(answers[4].status), word(0x0012));
    EXPECT_EQ(answers[3].bytes + answers[4].bytes, std::string(36 * Sector, '\xEE'))
        << "a verify moved data into the caller's buffer";

    EXPECT_EQ(answers[5].status >> 8, 0x20) << word(answers[5].status);
    EXPECT_EQ(word(answers[6].status), word(0x0012));
    std::string expected = image;
    expected.replace(180 * Sector, 18 * Sector, newTrack5Head0);
    EXPECT_TRUE(sameBytes(readFile(backing), expected))
        << "the failed write moved data, or the good one did not";
}

TEST(EverySectorThatReadsIsKept, LinuxBadSectorsOfAnImageFile) { checkFailingMedium(false); }

TEST(EverySectorThatReadsIsKept, LinuxBadSectorsOfALoopDevice) { checkFailingMedium(true); }

// CL names sectors up to 63 only: a track of more cannot be read again one sector at a time
// (sector 64 would be sector 0 of cylinder 256), so it keeps what the failed read stored.
TEST(EverySectorThatReadsIsKept, DosTrackBeyondSector63IsNotReadSectorBySector)
{
    REQUIRE_DOS();
    REQUIRE_HOOK();
    DosScratch machine;
    std::string before = mediumBytes(diskette144.bytes(), 6);
    DosMachine setup = withDiskette(machine, before);
    setup.hook = "02:00:00:01:05=10";

    DosRun run = runZantCom(machine, setup, {"0:1:2:127", "COPY"});
    ASSERT_EQ(run.problem, "");
    Disk disk{0, 1, 2, 127};
    // Head 1's read stops at its bad sector 5, with the four before it stored.
    ExpectedRun expected =
        expectDiskToImage(disk, "COPY.IMG", before, [](unsigned track, unsigned head) {
            size_t first = trackOffset(diskette144.geometry, track, head);
            return head == 0 ? TrackAnswer{0, sectorsFrom(first, 127)}
                             : TrackAnswer{0x10, sectorsFrom(first, 4)};
        });
    EXPECT_TRUE(sameScreen(run.output, dosText(expected.output)));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(sameBytes(readFile(machine.c("COPY.IMG")), expected.image));
}

// --- A verify moves no data ---------------------------------------------------------------
// interrupt13.h: neither reads nor writes ES:BX; also the verifies of the failing media of
// EverySectorThatReadsIsKept. On DOS no case: a BIOS's verify moves no data by itself, and
// what ES:BX then holds is seen by the BIOS alone.

TEST(AVerifyMovesNoData, LinuxVerifyAndUnknownServicesLeaveBufferAndMediumAlone)
{
    TempDir dir;
    NamedMedium medium = newMedium(dir, false, HighDensity, nullptr);
    const std::string &path = medium.path, &image = medium.bytes;
    unsigned drive = medium.drive;

    std::string buffer(18 * Sector, '\xEE');
    EXPECT_EQ(word(request(VerifySectors, drive, 2, 1, 1, 18, buffer.data())), word(0x0012));
    EXPECT_EQ(buffer, std::string(18 * Sector, '\xEE')) << "a verify moved data";
    EXPECT_EQ(word(request(VerifySectors, drive, 79, 1, 1, 19, buffer.data())), word(0x0412));

    // Services 00h (reset), 05h (format track) and others are not ours to serve.
    for (unsigned service : {0u, 1u, 5u, 8u, 0x42u}) {
        SCOPED_TRACE(service);
        EXPECT_EQ(word(request(DiskService(service), drive, 0, 0, 1, 18, buffer.data())),
                  word(0x0100));
    }
    EXPECT_EQ(buffer, std::string(18 * Sector, '\xEE'));
    EXPECT_TRUE(sameBytes(readFile(path), image));
}

// --- What a failed write leaves -----------------------------------------------------------
// interrupt13.h: some of its sectors at most, never a sector of another track. Also the failing
// media of EverySectorThatReadsIsKept; on DOS, a BIOS's own: DosTransfer's write errors and a
// write-protected diskette, and TheSystemsBuffers' 18th failed track.

TEST(WhatAFailedWriteLeaves, LinuxTheTrackAsItWasAndTheRunGoesOn)
{
    REQUIRE_FUSE();
    TempDir dir;
    std::string disk = patternBytes(27 * S, 12), image = patternBytes(27 * S, 13);
    writeFile(dir / "backing.bin", disk);
    writeFile(dir / "COPY.IMG", image);
    BadSectorDisk bad;
    ZANT_REQUIRE(bad.start(dir / "backing.bin", dir / "mnt", {}, {13}), bad.error);

    ZantRun run = runZant({"COPY.IMG", "0:3:1:9"}, optionsFor(dir.path, 0, {bad.path, "3:1:9"}));
    EXPECT_EQ(run.output, announcement(ImageToDisk, {0, 3, 1, 9}, "COPY.IMG") +
                              "Track 0, Head 0 : 0x00\rTrack 1, Head 0 : 0x20\r\n"
                              "Track 2, Head 0 : 0x00\r\nCopy Completed with 1 errors\n");
    EXPECT_EQ(run.status, 0);
    std::string expected = image;
    expected.replace(9 * S, 9 * S, disk, 9 * S, 9 * S);
    EXPECT_TRUE(sameBytes(readFile(bad.path), expected));
}

// A write past the file size limit (ulimit -f) fails as on a full disk, instead of killing the
// program with SIGXFSZ: a drive file's track fails with 20h, the drive holding the image up to
// the limit. (The image past the limit: files.h, signals on a write.)
struct LimitCase {
    const char* what;
    uint64_t limit;  // bytes
};

const LimitCase limitCases[] = {
    {"drive_file_limit_inside_a_record", 15 * Record + 100},
    {"drive_file_limit_at_its_second_record", Record},
};

class WhatAFailedWriteLeavesPastTheFileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(WhatAFailedWriteLeavesPastTheFileSizeLimit, TrackFailsWith20h)
{
    const LimitCase& c = GetParam();
    TempDir dir;
    Disk disk{0, 10, 2, 9};
    std::string old = patternBytes(20 * Record, 1), image = patternBytes(20 * Record, 2);
    DriveFile drive = driveHolding(dir, "10:2:9", old);
    writeFile(dir / "COPY.IMG", image);
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.fileSizeLimit = c.limit;

    ZantRun run = runZant({"COPY.IMG", "0:10:2:9"}, options);
    ExpectedRun expected =
        expectedRun(ImageToDisk, disk, "COPY.IMG", [&](unsigned track, unsigned head) {
            return (size_t(track) * 2 + head + 1) * Record > c.limit ? 0x20u : 0u;
        });
    EXPECT_EQ(run.status, expected.status);
    EXPECT_TRUE(sameBytes(readFile(drive.path), image.substr(0, c.limit) + old.substr(c.limit)))
        << "the drive holds the image up to the limit";
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    EXPECT_EQ(run.output, expected.output);
}

INSTANTIATE_TEST_SUITE_P(Linux, WhatAFailedWriteLeavesPastTheFileSizeLimit,
                         ::testing::ValuesIn(limitCases), ByWhat());

// --- A write reported done is in the system's hands ----------------------------------------
// interrupt13.h: never in memory of the program's own, whatever the end. The runs given up at
// the error limit keep every track written before it: TrackTransfer's 18th_failed_write on
// Linux, TheSystemsBuffers' the_18th_failed_track on DOS, whose diskette DOS then lists.

// What the queue holds unread.
int unreadBytes(int fd)
{
    int unread = -1;
    return ioctl(fd, FIONREAD, &unread) == 0 ? unread : -1;
}

// Killed in the middle of a copy onto a drive file by a signal nothing can catch, the run leaves
// on the drive every track whose line it had shown. Its image, a FIFO, holds the first records,
// and the run is killed as it waits for the next.
TEST(AWriteReportedDoneIsInTheSystemsHands, LinuxRunKilledInMidCopyLosesNoTrackItWrote)
{
    ZANT_REQUIRE(readFile("/proc/self/syscall") != "",
                 "the kernel does not tell what a process waits in (/proc/PID/syscall)");
    TempDir dir;
    const Disk disk{0, 10, 2, 9};
    const unsigned written = 5;
    std::string old = patternBytes(diskBytes(disk), 95), image = patternBytes(diskBytes(disk), 96);
    DriveFile drive = driveHolding(dir, "10:2:9", old);
    std::string fifo = dir / "PIPE.IMG";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held for reading and writing, the FIFO never waits for its other end to open.
    int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0) << strerror(errno);
    ASSERT_EQ(write(feed, image.data(), written * Record), ssize_t(written * Record));

    StartedZant started = startConfirmedZant({"PIPE.IMG", diskArgument(disk)},
                                             optionsFor(dir.path, 0, drive));
    bool waiting = false;
    for (int tries = 0; tries < 2000 && !waiting; ++tries) {
        waiting = unreadBytes(feed) == 0 && readingFrom(started.pid, fifo);
        if (!waiting)
            usleep(10000);
    }
    kill(started.pid, SIGKILL);
    ZantRun run = finishZant(started, "");
    close(feed);
    ASSERT_TRUE(waiting) << "the run never waited for its next record";

    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(run.output,
              announcement(ImageToDisk, disk, "PIPE.IMG") + goodTrackLines(disk, written));
    EXPECT_TRUE(sameBytes(readFile(drive.path),
                          image.substr(0, written * Record) + old.substr(written * Record)));
}

// --- Asked again where it mends the answer -------------------------------------------------
// interrupt13.h: a platform's choice. DOS resets a diskette drive and asks once more; Linux asks
// once, and has no case.

// HOOK13's counts of the requests to its drive (resets included) since the last report.
struct RequestCount {
    unsigned requests = 0, resets = 0;
};

bool operator==(const RequestCount& a, const RequestCount& b)
{
    return a.requests == b.requests && a.resets == b.resets;
}

void PrintTo(const RequestCount& c, std::ostream* os)
{
    *os << c.requests << " requests, " << c.resets << " resets";
}

// A run of ZANT.COM with HOOK13 loaded before it, counting the requests to drive and answering
// its rules, and the counts reported after it into NAME.TR.
void addCountedRun(std::vector<PcStep>& steps, const PcStep& run, unsigned drive,
                   const std::string& rules = "")
{
    char trace[8];
    snprintf(trace, sizeof trace, "/T%02X", drive);
    steps.push_back(commandStep("HOOK13 " + std::string(trace) + " " + rules));
    steps.push_back(run);
    steps.push_back(commandStep("HOOK13 /R >" + run.name + ".TR"));
}

RequestCount countOf(const PcRun& run, const std::string& name)
{
    RequestCount count;
    std::string text = run.file(name + ".TR");
    EXPECT_EQ(sscanf(text.c_str(), "%u %u", &count.requests, &count.resets), 2)
        << name << ".TR: " << text;
    return count;
}

constexpr unsigned MediaChanged = 0x06;
constexpr unsigned DataError = 0x10;
const unsigned NoTrack = ~0u;

// A diskette of this geometry whose every track reads and writes whole but one, which answers
// status and moves the sectors of its record but those from `bad` on (from sector 1: none),
// or with `onlyOne`, but that one.
DriveAnswers allButOneTrack(const Disk& geometry, unsigned track, unsigned head, unsigned status,
                            unsigned bad = 1, bool onlyOne = false)
{
    return [=](unsigned t, unsigned h) {
        std::vector<size_t> sectors = sectorsFrom(trackOffset(geometry, t, h), geometry.sectors);
        if (t != track || h != head)
            return TrackAnswer{0, sectors};
        for (unsigned s = bad; s <= geometry.sectors && (s == bad || !onlyOne); ++s)
            sectors[s - 1] = NotServed;
        return TrackAnswer{status, sectors};
    };
}

// A failed diskette request is asked again after a reset where that helps: SeaBIOS, once DOS
// has used the image's diskette of another density in the other drive, fails each track's
// first request with 20h, and a bad sector there answers 10h after the reset; the sectors read
// again one by one are each asked once. A reset that helps nothing, twice in a row, is not
// made again until a request succeeds: a drive emptied in the middle of a write (HOOK13 asks
// the host to eject the diskette at cylinder 40) and an empty drive (SeaBIOS: 80h for the
// verifies, 20h for the tracks) end at the 18th failed track with no more requests than
// without any retry but the first two tracks' second ones.
TEST(AskedAgainWhereItMendsTheAnswer, RealBiosOnlyWhereItHelps)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    ZANT_REQUIRE(hookMissing().empty(), hookMissing());
    TempDir dir;
    runShell("mkdir -p " + shellQuoted(dir / "files"));
    ASSERT_TRUE(makeFatDiskette(dir / "files", dir / "b.img"));
    const Disk low{0, 20, 2, 9}, high{1, 80, 2, 18};
    PcMachine machine;
    machine.b.image = dir / "b.img";
    machine.files["HOOK13.COM"] = readFile(hook13());
    machine.files["EMPTIED.IMG"] = patternBytes(diskBytes(high), 44);
    machine.files["EMPTYW.IMG"] = machine.files["EMPTIED.IMG"];
    const ImageOnDiskette density{"DENSITY", DiskToImage, low, "B:\\X"};
    const Transfer emptied{"EMPTIED", ImageToDisk, high}, emptyRead{"EMPTYR", DiskToImage, high},
        emptyWrite{"EMPTYW", ImageToDisk, high};
    std::vector<PcStep> steps;
    addCountedRun(steps, step(density), low.drive, "02:00:05:00:07=10");
    steps.push_back(commandStep("COPY B:\\X.IMG C:\\ >NUL"));
    addCountedRun(steps, step(emptied), high.drive, "03:01:28:00=H0");
    steps.push_back(hookChangeStep(1, ""));
    addCountedRun(steps, step(emptyRead), high.drive);
    addCountedRun(steps, step(emptyWrite), high.drive);

    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    std::string bootDiskette = readFile(run.bootDisketteAtStart);
    ExpectedRun read = expectDiskToImage(low, shownName(density), bootDiskette,
                                         allButOneTrack(low, 5, 0, DataError, 7, true));
    expectRun(run, density.name, read);
    EXPECT_TRUE(sameBytes(run.file("X.IMG"), read.image));
    // Each track but the first fails at its first request, and its second after the reset
    // reads it; the bad one's nine sectors are asked once each.
    EXPECT_EQ(countOf(run, density.name), (RequestCount{1 + 2 + 40 + 39 * 2 + 9, 40}));

    // The tracks before cylinder 40 are written; the diskette then holds them.
    const std::string& image = machine.files[imageName(emptied)];
    const size_t before40 = 40 * 2 * trackBytes(high);
    expectRun(run, emptied.name,
              expectImageToDisk(high, imageName(emptied), image, "",
                                [&](unsigned track, unsigned head) {
                                    if (track >= 40)
                                        return TrackAnswer{SeaBiosNoDiskette, {}};
                                    return TrackAnswer{0, sectorsFrom(trackOffset(high, track, head), 18)};
                                }));
    EXPECT_TRUE(sameBytes(readFile(machine.b.image).substr(0, before40), image.substr(0, before40)));
    EXPECT_EQ(countOf(run, emptied.name), (RequestCount{1 + 2 + 80 + 2 * 3 + 16, 3}));

    ExpectedRun emptyReadRun = expectDiskToImage(high, imageName(emptyRead), "",
                                                 answering(everyTrack(SeaBiosNoDiskette)));
    expectRun(run, emptyRead.name, emptyReadRun);
    EXPECT_EQ(countOf(run, emptyRead.name), (RequestCount{1 + 2 + 2 * (3 + 18) + 16 * 19, 3}));
    expectRun(run, emptyWrite.name,
              expectedRun(ImageToDisk, high, imageName(emptyWrite), everyTrack(SeaBiosNoDiskette)));
    EXPECT_EQ(countOf(run, emptyWrite.name), (RequestCount{1 + 2 + 2 * 3 + 16, 3}));
}

// DOS reads and writes the image on the other diskette drive between two tracks, and the
// diskettes are of two densities: 720 KB in A:, 1.44 MB or 360 KB (in a 1.2 MB drive) in B:.
// Every track must be read and written as with the image on C:, where the controller was
// left at the other drive's data rate, failing every track after the first with 20h. Each
// image is read and then written back, so the diskette it came from keeps its bytes.
TEST(AskedAgainWhereItMendsTheAnswer, RealBiosImageOnTheOtherDisketteOfAnotherDensity)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    runShell("mkdir -p " + shellQuoted(dir / "files"));
    ASSERT_TRUE(makeFatDiskette(dir / "files", dir / "b.img"));
    PcMachine machine;
    machine.b.image = dir / "b.img";
    const ImageOnDiskette fromA{"RX", DiskToImage, {0, 20, 2, 9}, "B:\\X"},
        toA{"WX", ImageToDisk, {0, 20, 2, 9}, "B:\\X"},
        fromB{"RZ", DiskToImage, {1, 20, 2, 18}, "A:\\Z"},
        toB{"WZ", ImageToDisk, {1, 20, 2, 18}, "A:\\Z"};

    PcRun run = runPc(dir, machine, {step(fromA), step(toA), step(fromB), step(toB)});
    ASSERT_FINISHED(run);
    for (const ImageOnDiskette* t : {&fromA, &toA, &fromB, &toB})
        expectClean(run, *t);
    EXPECT_TRUE(sameBytes(disketteFile(machine.b.image, "X.IMG"),
                          readFile(run.bootDisketteAtStart).substr(0, diskBytes(fromA.disk))));
    EXPECT_TRUE(sameBytes(disketteFile(run.bootDiskette, "Z.IMG"),
                          readFile(machine.b.image).substr(0, diskBytes(fromB.disk))));
    EXPECT_EQ(fatFindings(run.bootDiskette), fatFindings(run.bootDisketteAtStart));
    EXPECT_TRUE(soundFatDiskette(dir / "files", machine.b.image));
}

// --- 06h after a transfer is the track's answer --------------------------------------------
// interrupt13.h: where the BIOS answers 06h. Linux: not on this platform, whose stand-in never
// answers 06h.

// A BIOS with a change line answers 06h at the first request after the diskette was changed
// (HOOK13 answers it once, at the request its rule names). Before a track has been read or
// written, 06h is the diskette put in before the run: the request is asked again after a
// reset, and the run completes. After that it is another diskette in the middle of the run:
// the track shows 06h and counts, with no reset and no second request, and a read leaves the
// whole record zero (06h is no bad sector: nothing is read again sector by sector).
TEST(Status06hAfterATransferIsTheTracksAnswer, RealBiosOnceATrackIsDone)
{
    REQUIRE_PC(PcBios::SeaBios);
    ZANT_REQUIRE(hookMissing().empty(), hookMissing());
    TempDir dir;
    const Disk disk{1, 80, 2, 18};
    const std::string medium = patternBytes(diskBytes(disk), 41);
    writeFile(dir / "b.img", medium);
    PcMachine machine;
    machine.b.image = dir / "b.img";
    machine.files["HOOK13.COM"] = readFile(hook13());
    machine.files["WMID.IMG"] = patternBytes(diskBytes(disk), 42);
    machine.files["WFIRST.IMG"] = patternBytes(diskBytes(disk), 43);
    // One reset before the first request, two verifies and a request a track; each 06h taken
    // for the diskette put in costs one reset and one request more.
    const RequestCount plain{163, 1}, retriedOnce{165, 2};
    const struct {
        Transfer run;
        const char* rule;
        unsigned track;  // the track that shows 06h, or NoTrack
        RequestCount count;
    } cases[] = {
        {{"WMID", ImageToDisk, disk}, "03:01:28:00=06!", 40, plain},
        {{"RMID", DiskToImage, disk}, "02:01:28:01=06!", 40, plain},
        {{"WFIRST", ImageToDisk, disk}, "03:01:00:00=06!", NoTrack, retriedOnce},
        {{"RWAKE", DiskToImage, disk}, "04:01:00:00=06!", NoTrack, retriedOnce},
    };
    std::vector<PcStep> steps;
    for (const auto& c : cases)
        addCountedRun(steps, step(c.run), disk.drive, c.rule);

    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    std::string onDiskette = medium;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run.name);
        unsigned head = c.run.direction == ImageToDisk ? 0 : 1;
        DriveAnswers drive = allButOneTrack(disk, c.track, head, MediaChanged);
        ExpectedRun expected =
            c.run.direction == DiskToImage
                ? expectDiskToImage(disk, imageName(c.run), onDiskette, drive)
                : expectImageToDisk(disk, imageName(c.run), machine.files[imageName(c.run)],
                                    onDiskette, drive);
        expectRun(run, c.run.name, expected);
        if (c.run.direction == DiskToImage)
            EXPECT_TRUE(sameBytes(run.file(imageName(c.run)), expected.image));
        else
            onDiskette = expected.medium;
        EXPECT_EQ(countOf(run, c.run.name), c.count);
    }
    EXPECT_TRUE(sameBytes(readFile(machine.b.image), onDiskette));
}

// --- Drives held against other runs -------------------------------------------------------
// interrupt13.h: as files.h says of an image (held against other runs, where the shared file is
// each run's drive or image). DOS: not on this platform, which runs one program at a time.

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

class DrivesHeldAgainstOtherRuns : public ::testing::TestWithParam<SecondNameCase> {};

// The first run's image is fed one record, and the rest once the second run has ended.
TEST_P(DrivesHeldAgainstOtherRuns, WrittenDriveFileIsRefusedUnderEveryOtherName)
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

// The first run's image is read one track, so that the run fills the FIFO and waits, and to its
// end once the second run has ended: it holds the disk as it was.
TEST_P(DrivesHeldAgainstOtherRuns, ReadDriveFileIsRefusedUnderEveryOtherName)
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

INSTANTIATE_TEST_SUITE_P(Linux, DrivesHeldAgainstOtherRuns, ::testing::ValuesIn(secondNameCases),
                         ByWhat());

// --- Other users' planted drive files -----------------------------------------------------
// interrupt13.h: a drive file another user planted in a shared folder is no medium to write to,
// as files.h says of an image: the cases of other users' planted files write each planted file
// as the drive too. Here the other clause, a drive's name that leads elsewhere meanwhile. DOS:
// not on this platform, which has one user.

// A program that swaps two names of one folder back and forth (RENAME_EXCHANGE) until it is
// stopped, however the test ends.
struct NameSwapper {
    NameSwapper(const std::string& a, const std::string& b)
        : thread([this, a, b] {
              while (!stop && renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                                        RENAME_EXCHANGE) == 0)
                  ++swaps;
          })
    {
    }
    ~NameSwapper()
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> stop{false};
    std::atomic<unsigned> swaps{0};
    std::thread thread;
};

// The drive's name leads now to its file, now to a FIFO, while runs start: each run either reads
// the file or finds no medium there (80h) for a track, and none waits for the FIFO's writer,
// which never comes. Each run is ended by an alarm where it hangs.
TEST(OtherUsersPlantedDriveFiles, LinuxNameSwappedForAFifoNeverHangsARun)
{
    TempDir dir;
    const Disk disk{0, 1, 2, 9};
    std::string bytes = patternBytes(diskBytes(disk), 25);
    writeFile(dir / "drive.img", bytes);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ZantOptions options = optionsFor(dir.path, 0, {dir / "drive.img", "1:2:9"});
    options.alarmSeconds = 5;
    std::vector<ZantRun> runs;
    {
        NameSwapper swapper(dir / "drive.img", dir / "fifo");
        for (int run = 0; run < 60 && (runs.empty() || runs.back().signal == 0); ++run)
            runs.push_back(runZant({"0:1:2:9", "COPY"}, options));
        ASSERT_GT(swapper.swaps, 0u) << "the names were never swapped";
    }
    for (size_t run = 0; run < runs.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(runs[run].signal, 0) << "the run hung opening the FIFO";
        EXPECT_EQ(runs[run].status, 0);
        EXPECT_TRUE(endsWith(runs[run].output, "Copy Complete\n") ||
                    runs[run].output.find("Copy Completed with") != std::string::npos)
            << runs[run].output;
    }
    // Each record of the last image is the file's, or zero where no medium was found.
    std::string image = readFile(dir / "COPY.IMG");
    ASSERT_EQ(image.size(), bytes.size());
    for (size_t at = 0; at < image.size(); at += trackBytes(disk))
        EXPECT_TRUE(image.compare(at, trackBytes(disk), bytes, at, trackBytes(disk)) == 0 ||
                    image.compare(at, trackBytes(disk), std::string(trackBytes(disk), '\0')) == 0)
            << "record at " << at;
}

// The drive's name leads to another file by the time the run opens it for writing: the run has
// opened the drive's file (for its wake-up) and waits for the first record of its image, a FIFO,
// when the name is swapped. Neither file is written, and every track is 80h, as for a drive that
// cannot be had.
TEST(OtherUsersPlantedDriveFiles, LinuxNameLeadingToAnotherFileWhenWrittenIsNoMedium)
{
    TempDir dir;
    const Disk disk{0, 1, 2, 9};
    std::string drive = patternBytes(diskBytes(disk), 26);
    std::string other = patternBytes(diskBytes(disk), 27);
    std::string image = patternBytes(diskBytes(disk), 28);
    writeFile(dir / "drive.img", drive);
    writeFile(dir / "other.img", other);
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    DriveFile file{dir / "drive.img", "1:2:9"};
    StartedZant held = startConfirmedZant({"PIPE.IMG", "0:1:2:9"}, optionsFor(dir.path, 0, file));
    int feed = open((dir / "PIPE.IMG").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0) << strerror(errno);
    bool waiting = false;
    for (int tries = 0; tries < 2000 && !(waiting = readingFrom(held.pid, dir / "PIPE.IMG"));
         ++tries)
        usleep(10000);
    bool swapped = renameat2(AT_FDCWD, (dir / "drive.img").c_str(), AT_FDCWD,
                             (dir / "other.img").c_str(), RENAME_EXCHANGE) == 0;
    ssize_t fed = write(feed, image.data(), image.size());
    close(feed);
    ZantRun run = finishZant(held, "");
    ASSERT_TRUE(waiting) << "the run never waited for its first record";
    ASSERT_TRUE(swapped) << strerror(errno);
    ASSERT_EQ(fed, ssize_t(image.size()));

    ExpectedRun expected = expectedRun(ImageToDisk, disk, "PIPE.IMG", everyTrack(0x80));
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_TRUE(sameBytes(readFile(dir / "other.img"), drive)) << "the drive's file";
    EXPECT_TRUE(sameBytes(readFile(dir / "drive.img"), other)) << "the file now named so";
}

// --- The drive's flush --------------------------------------------------------------------
// interrupt13.h: false when a write reported done did not reach the medium. On DOS no case: a
// BIOS writes through, and DOS's flush has nothing to make sure of.

// A file system that reports every write done and throws it away, and says so only when the
// file is closed, or only when it is asked to settle the file (NFS over its quota, a FUSE file
// system): the data never reached the drive file, so the run ends with write() failed, and
// never says Copy Complete. (The same of an image: files.h, what an image being written holds.)
struct LossCase {
    const char* what;
    const char* loseAt;  // "close" or "fsync"
    size_t records;      // of the image, of 6 the disk holds
};

const LossCase lossCases[] = {
    {"drive_file_lost_at_fsync", "fsync", 6},
    {"drive_file_lost_at_close", "close", 6},
    {"partial_copy_onto_a_drive_file_lost_at_fsync", "fsync", 4},
};

class TheDrivesFlush : public ::testing::TestWithParam<LossCase> {};

TEST_P(TheDrivesFlush, LostWritesEndTheRunWithWriteFailed)
{
    const LossCase& c = GetParam();
    REQUIRE_FUSE();
    TempDir dir;
    Disk disk{0, 3, 2, 9};
    std::string old = patternBytes(6 * Record, 60);
    writeFile(dir / "backing.bin", old);
    BadSectorDisk losing;
    ZANT_REQUIRE(losing.start(dir / "backing.bin", dir / "mnt", {}, {}, c.loseAt), losing.error);

    writeFile(dir / "COPY.IMG", patternBytes(c.records * Record, 62));
    ZantRun run = runZant({"COPY.IMG", "0:3:2:9"}, optionsFor(dir.path, 0, {losing.path, "3:2:9"}));
    EXPECT_EQ(run.output, announcement(ImageToDisk, disk, "COPY.IMG") +
                              goodTrackLines(disk, unsigned(c.records)) + writeFailed);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(sameBytes(readFile(dir / "backing.bin"), old)) << "a write reached the file after all";
}

INSTANTIATE_TEST_SUITE_P(Linux, TheDrivesFlush, ::testing::ValuesIn(lossCases), ByWhat());

// --- Looked at again during the run --------------------------------------------------------
// interrupt13.h: a drive found live answers AAh from that write on, and an image found live
// takes no more bytes (files.h: an image found live takes no more bytes). DOS: not on this
// platform, where no other program can make a medium live while the run writes it.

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

class LookedAtAgainDuringTheRun : public ::testing::TestWithParam<LiveDriveCase> {};

// The first record is the drive's own first track, so that the file system stays whole: the
// drive ends as it was, whatever the run did, or the run wrote into it.
TEST_P(LookedAtAgainDuringTheRun, DriveIsRefusedFromTheTrackThatSeesIt)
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

INSTANTIATE_TEST_SUITE_P(Linux, LookedAtAgainDuringTheRun, ::testing::ValuesIn(liveDriveCases),
                         ByWhat());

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

class LookedAtAgainDuringTheRunAnImage : public ::testing::TestWithParam<LiveImageCase> {};

TEST_P(LookedAtAgainDuringTheRunAnImage, TakesNoMoreRecords)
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

INSTANTIATE_TEST_SUITE_P(Linux, LookedAtAgainDuringTheRunAnImage,
                         ::testing::ValuesIn(liveImageCases), ByWhat());

// --- The system's buffers ------------------------------------------------------------------
// interrupt13.h: where the system keeps disk sectors of its own that the requests go past. Linux:
// not on this platform, where nothing of the system stands between the requests and the medium.

// Two FAT diskettes of 1.44 MB: the first in B:, made by makeFatDiskette, and the image of a
// second of another layout (clusters of 4 sectors and a root folder of 64 entries, where the
// first has 1 and 224) in DISK2.IMG on C:, holding SECOND.TXT in its first track and THIRD.BIN.
struct TwoDiskettes {
    const Disk disk{1, 80, 2, 18};
    const std::string second = "Only the second diskette has this.\r\n";
    const std::string third = patternBytes(70000, 21);
    std::string image;  // the second's bytes
};

bool makeTwoDiskettes(const TempDir& dir, TwoDiskettes& two, PcMachine& machine)
{
    runShell("mkdir -p " + shellQuoted(dir / "first") + " " + shellQuoted(dir / "second"));
    if (!makeFatDiskette(dir / "first", dir / "b.img"))
        return false;
    writeFile(dir / "second/SECOND.TXT", two.second);
    writeFile(dir / "second/THIRD.BIN", two.third);
    std::string log, image = dir / "disk2.img";
    if (runShell("mkfs.fat -C -s 4 -r 64 -n SECOND " + shellQuoted(image) + " 1440 2>&1 && cd " +
                     shellQuoted(dir / "second") + " && mcopy -i " + shellQuoted(image) +
                     " SECOND.TXT THIRD.BIN ::/ 2>&1",
                 &log) != 0) {
        ADD_FAILURE() << "no second diskette: " << log;
        return false;
    }
    two.image = readFile(image);
    machine.b.image = dir / "b.img";
    machine.files["DISK2.IMG"] = two.image;
    return true;
}

// DOS lists B:, ZANT writes DISK2.IMG onto it, and DOS lists it again and types SECOND.TXT.
std::vector<PcStep> writeBetweenListings(const Transfer& write)
{
    return {commandStep("DIR B:\\ >DIR1.OUT"), step(write), commandStep("DIR B:\\ >DIR2.OUT"),
            commandStep("TYPE B:\\SECOND.TXT >TYPE.OUT")};
}

// DOS listed the first diskette before, and the second after.
void expectListings(const PcRun& run, const TwoDiskettes& two)
{
    EXPECT_NE(run.file("DIR1.OUT").find("README   TXT"), std::string::npos)
        << run.file("DIR1.OUT");
    std::string listing = run.file("DIR2.OUT");
    EXPECT_NE(listing.find("SECOND   TXT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("THIRD    BIN"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("README"), std::string::npos) << listing;
    EXPECT_EQ(run.file("TYPE.OUT"), two.second);
}

// B: holds a FAT diskette that DOS has read (DIR), and ZANT writes onto it the image of another
// of another layout, so that DOS must read afresh both the sectors it held and the diskette's
// layout: it lists the new files, types the one only the new diskette has, and a COPY onto it
// leaves a sound diskette with every file. A read of the diskette sees what DOS wrote just
// before: the COPY.
TEST(TheSystemsBuffers, RealBiosDosReadsTheDisketteZantWroteAndZantWhatDosWrote)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    TwoDiskettes two;
    PcMachine machine;
    ASSERT_TRUE(makeTwoDiskettes(dir, two, machine));
    const Disk& diskette = two.disk;
    const std::string note = "A note DOS copies onto the second diskette.\r\n";
    machine.files["NOTE.TXT"] = note;
    const Transfer write{"DISK2", ImageToDisk, diskette}, read{"AFTER", DiskToImage, diskette};
    std::vector<PcStep> steps = writeBetweenListings(write);
    steps.push_back(commandStep("COPY NOTE.TXT B:\\ >NUL"));
    steps.push_back(step(read));

    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    expectRun(run, write.name, expectedRun(ImageToDisk, diskette, imageName(write), allGood));
    expectListings(run, two);

    EXPECT_TRUE(cleanFatDiskette(machine.b.image));
    EXPECT_EQ(disketteFile(machine.b.image, "SECOND.TXT"), two.second);
    EXPECT_TRUE(sameBytes(disketteFile(machine.b.image, "THIRD.BIN"), two.third));
    EXPECT_EQ(disketteFile(machine.b.image, "NOTE.TXT"), note);
    expectRun(run, read.name, expectedRun(DiskToImage, diskette, imageName(read), allGood));
    EXPECT_TRUE(sameBytes(run.file(imageName(read)), readFile(machine.b.image)));
}

// A write that ends before its last track has DOS read the diskette afresh as well: at the
// 18th failed track (HOOK13 fails every write to head 1 of B:, so cylinders 0 to 17 of head 0
// are written), and where the image ends after cylinder 0. The second diskette's layout and
// SECOND.TXT lie in its first track.
struct EarlyEnd {
    const char* what;
    const char* hook;  // HOOK13's rules, or none
    unsigned records;  // the image's first records that DISK2.IMG holds
};

const EarlyEnd earlyEnds[] = {
    {"the 18th failed track", "03:01:*:01=20", 160},
    {"an image that ends after cylinder 0", nullptr, 2},
};

class TheSystemsBuffers : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(TheSystemsBuffers, DosReadsTheDisketteAfreshAfterAnEarlyEnd)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    ZANT_REQUIRE(hookMissing().empty(), hookMissing());
    const EarlyEnd& end = GetParam();
    TempDir dir;
    TwoDiskettes two;
    PcMachine machine;
    ASSERT_TRUE(makeTwoDiskettes(dir, two, machine));
    std::string image = two.image.substr(0, end.records * trackBytes(two.disk));
    machine.files["DISK2.IMG"] = image;
    machine.files["HOOK13.COM"] = readFile(hook13());
    const Transfer write{"DISK2", ImageToDisk, two.disk};
    std::vector<PcStep> steps = writeBetweenListings(write);
    if (end.hook)
        steps.insert(steps.begin() + 1, commandStep(std::string("HOOK13 ") + end.hook));

    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    TrackStatus status = [&end](unsigned, unsigned head) {
        return end.hook && head == 1 ? 0x20u : 0u;
    };
    expectRun(run, write.name,
              expectImageToDisk(two.disk, imageName(write), image, std::string(),
                                answering(status)));
    expectListings(run, two);
}

INSTANTIATE_TEST_SUITE_P(RealBios, TheSystemsBuffers, ::testing::ValuesIn(earlyEnds), ByWhat());

// The free bytes a listing ends with ("... bytes free"): the digits, whatever separates their
// thousands, after the count of folders DOS's DIR puts on that line.
std::string freeBytes(const std::string& listing)
{
    size_t end = listing.rfind("bytes free"), start = listing.rfind('\n', end) + 1;
    size_t folders = listing.find("dir(s)", start);
    if (folders < end)
        start = folders + 6;
    std::string digits;
    for (size_t at = start; at < end && end != std::string::npos; ++at)
        if (listing[at] >= '0' && listing[at] <= '9')
            digits += listing[at];
    return digits;
}

// D: (drive 81h) holds a FAT partition that DOS has listed, and ZANT writes onto it the image of
// another of the same partition and FAT layout, fuller: DOS lists the new files and the new
// free space, types the file only the new one has, and a COPY onto it leaves a sound file
// system with every file. Before, DOS went on with the free space of the one it had listed.
TEST(TheSystemsBuffers, RealBiosDosReadsTheHardDiskPartitionZantWrote)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    const Disk d{0x81, 20, 16, 63};
    const std::string second = "Only the second disk has this.\r\n", third = patternBytes(300000, 16);
    const std::string note = "A note DOS copies onto the second disk.\r\n";
    std::string disk = fatHardDisk(dir, "d.img", {{"FIRST.TXT", "The first disk's file.\r\n"}});
    std::string image = fatHardDisk(dir, "d2.img", {{"SECOND.TXT", second}, {"THIRD.BIN", third}});
    std::string shown;
    runShell("MTOOLS_SKIP_CHECK=1 mdir -i " + shellQuoted(fatPartition(image)) + " ::/", &shown);
    PcMachine machine;
    machine.hardDisk = disk;
    machine.files["D2.IMG"] = readFile(image);
    machine.files["NOTE.TXT"] = note;
    machine.timeoutSeconds = 60;
    const Transfer write{"D2", ImageToDisk, d};
    PcRun run = runPc(dir, machine,
                      {commandStep("DIR D:\\ >DIR1.OUT"), step(write),
                       commandStep("DIR D:\\ >DIR2.OUT"),
                       commandStep("TYPE D:\\SECOND.TXT >TYPE.OUT"),
                       commandStep("COPY NOTE.TXT D:\\ >NUL")});
    ASSERT_FINISHED(run);
    expectRun(run, write.name, expectedRun(ImageToDisk, d, imageName(write), allGood));
    std::string before = run.file("DIR1.OUT"), after = run.file("DIR2.OUT");
    EXPECT_NE(before.find("FIRST    TXT"), std::string::npos) << before;
    EXPECT_NE(after.find("SECOND   TXT"), std::string::npos) << after;
    EXPECT_NE(after.find("THIRD    BIN"), std::string::npos) << after;
    EXPECT_EQ(after.find("FIRST"), std::string::npos) << after;
    EXPECT_NE(freeBytes(before), freeBytes(shown)) << before;
    EXPECT_EQ(freeBytes(after), freeBytes(shown)) << after << "mtools:\n" << shown;
    EXPECT_EQ(run.file("TYPE.OUT"), second);

    EXPECT_TRUE(cleanFatPartition(disk));
    EXPECT_EQ(disketteFile(fatPartition(disk), "SECOND.TXT"), second);
    EXPECT_TRUE(sameBytes(disketteFile(fatPartition(disk), "THIRD.BIN"), third));
    EXPECT_EQ(disketteFile(fatPartition(disk), "NOTE.TXT"), note);
}

} // namespace
