// The disk-services stand-in against real media: image files, loop devices, a failing medium, a
// drive's name that leads elsewhere meanwhile.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bad_sector_disk.h"
#include "disk.h"
#include "drive_settings.h"
#include "drives.h"
#include "expected_output.h"
#include "memory.h"
#include "stand_in.h"
#include "track_address.h"
#include "zant_test.h"

namespace {

void writeFileAt(const std::string& path, uint64_t offset, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(offset)), ssize_t(bytes.size()));
    close(fd);
}

// A file of `bytes` bytes that holds nothing but holes.
void makeSparseFile(const std::string& path, uint64_t bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    EXPECT_EQ(ftruncate(fd, off_t(bytes)), 0) << strerror(errno);
    close(fd);
}

// A loop device added for one test with no file behind it, and a node for it in the test's
// folder; removed when the test ends.
struct UnboundLoopDevice {
    int number = -1;
    std::string node;
    bool add(const std::string& dir)
    {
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

// --- Geometry rules ------------------------------------------------------------------------

// The largest medium the tests make as a file: 2 TiB, sparse.
constexpr uint64_t LargestFile = 1ull << 41;

::testing::AssertionResult sameGeometry(const MediumGeometry& g, const Chs& expected)
{
    auto text = [](unsigned c, unsigned h, unsigned s) {
        return std::to_string(c) + ":" + std::to_string(h) + ":" + std::to_string(s);
    };
    std::string found = text(g.cylinders, g.heads, g.sectors);
    if (found == text(expected.cylinders, expected.heads, expected.sectors))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the geometry is " << found;
}

// The PC's diskette formats, by their cylinders, heads and sectors: a diskette file of one of
// their sizes has that geometry.
const struct {
    const char* name;
    Chs chs;
} disketteFormats[] = {
    {"160 KB diskette", {40, 1, 8}},   {"180 KB diskette", {40, 1, 9}},
    {"320 KB diskette", {40, 2, 8}},   {"360 KB diskette", {40, 2, 9}},
    {"720 KB diskette", {80, 2, 9}},   {"1.2 MB diskette", {80, 2, 15}},
    {"1.44 MB diskette", {80, 2, 18}}, {"1.68 MB DMF diskette", {80, 2, 21}},
    {"1.72 MB diskette", {82, 2, 21}}, {"2.88 MB diskette", {80, 2, 36}},
};

// Diskette files of sizes that are no format: they have no geometry.
const uint64_t noFormatSizes[] = {
    0, Sector, 1000000, HighDensity - Sector, HighDensity + 1,
    HighDensity << 32,  // whose low 32 bits are those of a 1.44 MB diskette
};

// A hard disk of so many sectors, by the usual translation: 63 sectors and the fewest heads of
// 16, 32, 64, 128 and 255 whose cylinders (whole tracks / heads) are at most 1024; a size
// between two steps must not stay on the smaller one and lose its end.
const struct {
    uint64_t sectors;
    Chs chs;
} translations[] = {
    {0, {0, 0, 0}},
    {1007, {0, 0, 0}},                 // less than one cylinder of 16 heads
    {1008, {1, 16, 63}},
    {2066, {2, 16, 63}},               // the sectors past the last cylinder are not used
    {1024 * 16 * 63, {1024, 16, 63}},
    {16399 * 63 + 62, {1024, 16, 63}}, // 1024 cylinders and part of one more
    {16400 * 63, {512, 32, 63}},       // 1025 cylinders of 16 heads
    {16884 * 63, {527, 32, 63}},       // 544,610,304 bytes
    {17000 * 63, {531, 32, 63}},
    {17408 * 63, {544, 32, 63}},
    {1024 * 32 * 63, {1024, 32, 63}},
    {32800 * 63, {512, 64, 63}},       // 1025 cylinders of 32 heads
    {33000 * 63, {515, 64, 63}},       // 1,064,448,000 bytes
    {33792 * 63, {528, 64, 63}},
    {33792 * 63 + 40, {528, 64, 63}},
    {65536 * 63, {1024, 64, 63}},
    {65600 * 63, {512, 128, 63}},      // 1025 cylinders of 64 heads
    {66560 * 63, {520, 128, 63}},
    {131072 * 63, {1024, 128, 63}},
    {131200 * 63, {514, 255, 63}},     // 1025 cylinders of 128 heads
    {132096 * 63, {518, 255, 63}},
    {1024 * 255 * 63, {1024, 255, 63}},
    {1025 * 255 * 63, {1024, 255, 63}},  // too large for any: cut to 1024 cylinders
    {1024 * 255 * 63 + 1, {1024, 255, 63}},
    {1ull << 32, {1024, 255, 63}},     // 2 TiB
    {1ull << 40, {1024, 255, 63}},
};

// A drive's geometry variable: three non-zero decimal numbers of 16 bits; any other text gives
// no geometry.
const struct {
    const char* text;
    Chs chs;
} geometryVariables[] = {
    {"80:2:18", {80, 2, 18}},
    {"1:1:1", {1, 1, 1}},
    {"1024:255:63", {1024, 255, 63}},
    {"65535:65535:65535", {65535, 65535, 65535}},
    {"0080:02:018", {80, 2, 18}},
    {"", {}},
    {"80", {}},
    {"80:2", {}},
    {"80:2:18:1", {}},
    {"80:2:", {}},
    {":2:18", {}},
    {"80::18", {}},
    {"0:2:18", {}},
    {"80:0:18", {}},
    {"2:0:63", {}},
    {"80:2:0", {}},
    {"80:2:18 ", {}},
    {" 80:2:18", {}},
    {"+80:2:18", {}},
    {"-80:2:18", {}},
    {"80,2,18", {}},
    {"80:2:18\n", {}},
    {"0x50:2:18", {}},
    {"0x2:16:63", {}},
    {"65536:2:18", {}},
    {"65616:2:18", {}},
    {"80:65536:18", {}},
    {"80:2:65536", {}},
    {"4294967376:2:18", {}},  // 2^32 + 80, which 32 bits would wrap to 80
};

TEST(GeometryRules, DisketteTableKnowsEachStandardSizeAndNoOther)
{
    for (const auto& format : disketteFormats) {
        SCOPED_TRACE(format.name);
        EXPECT_TRUE(sameGeometry(disketteGeometry(bytesOf(format.chs)), format.chs));
    }
    for (uint64_t bytes : noFormatSizes) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(sameGeometry(disketteGeometry(bytes), {0, 0, 0}));
    }
}

TEST(GeometryRules, TranslationTakesTheFewestHeadsThatKeepCylindersWithin1024)
{
    for (const auto& c : translations) {
        SCOPED_TRACE(c.sectors);
        EXPECT_TRUE(sameGeometry(translatedGeometry(c.sectors), c.chs));
    }
}

TEST(GeometryRules, VariableIsThreeNonZeroDecimalNumbers)
{
    for (const auto& c : geometryVariables) {
        SCOPED_TRACE(c.text);
        MediumGeometry g{};
        EXPECT_EQ(parseGeometry(c.text, g), c.chs.cylinders != 0);
        EXPECT_TRUE(sameGeometry(g, c.chs));
    }
}

// --- Image files standing in for drives -----------------------------------------------------

struct MediumCase {
    std::string what;
    bool hardDisk;
    uint64_t bytes;
    const char* geometry;  // its variable; nullptr for none
    Chs chs;
};

TEST(FileMedia, EveryMediumReadsBackByteForByteInItsGeometry)
{
    std::vector<MediumCase> cases;
    for (const auto& format : disketteFormats)
        cases.push_back({format.name, false, bytesOf(format.chs), nullptr, format.chs});
    cases.insert(cases.end(), {
        {"diskette by its variable, not the table", false, HighDensity, "160:1:18", {160, 1, 18}},
        {"hard disk by translation", true, 2066 * Sector, nullptr, {2, 16, 63}},
        {"hard disk by its variable, not translation", true, 2066 * Sector, "4:8:63", {4, 8, 63}},
        {"hard disk too small to translate, by its variable", true, 20 * 4 * 17 * Sector,
         "20:4:17", {20, 4, 17}},
    });
    TempDir dir;
    for (const MediumCase& c : cases) {
        SCOPED_TRACE(c.what);
        NamedMedium medium = newMedium(dir, c.hardDisk, c.bytes, c.geometry);
        expectMediumReads(medium.drive, medium.bytes, c.chs);
    }
}

TEST(FileMedia, RequestsStopAtTheEndOfTheMediumsTrack)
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

TEST(FileMedia, NineSectorsAskedOfEighteenAreTheFirstNineOfEachTrack)
{
    TempDir dir;
    NamedMedium medium = newMedium(dir, false, HighDensity, nullptr);
    unsigned drive = medium.drive;
    std::string read, expected;
    for (unsigned track = 0; track < 80; ++track)
        for (unsigned head = 0; head < 2; ++head) {
            Answer a = readSectors(drive, track, head, 1, 9);
            ASSERT_EQ(word(a.status), word(0x0009)) << "track " << track << " head " << head;
            read += a.bytes;
            expected += sectorsOf(medium.bytes, (track * 2 + head) * 18, 9);
        }
    EXPECT_TRUE(sameBytes(read, expected));
}

TEST(FileMedia, WritesLandOnTheirOwnSectorsOnly)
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

TEST(FileMedia, GeometryLargerThanTheMediumEndsAtItsLastWholeSector)
{
    // 1,000,000 bytes: 1953 whole sectors and 64 bytes; track 54 head 0 holds sectors 1944-1961.
    TempDir dir;
    NamedMedium medium = newMedium(dir, false, 1000000, "80:2:18");
    const std::string &path = medium.path, &image = medium.bytes;
    unsigned drive = medium.drive;

    Answer a = readSectors(drive, 54, 0, 1, 18);
    EXPECT_EQ(word(a.status), word(0x0409));
    EXPECT_TRUE(sameBytes(a.bytes, sectorsOf(image, 1944, 9) + zeros(9)));
    EXPECT_EQ(word(readSectors(drive, 54, 1, 1, 18).status), word(0x0400));

    std::string more = patternBytes(18 * Sector, 9);
    EXPECT_EQ(word(writeSectors(drive, 54, 0, 1, more)), word(0x0409));
    std::string expected = image;
    expected.replace(1944 * Sector, 9 * Sector, more.substr(0, 9 * Sector));
    EXPECT_TRUE(sameBytes(readFile(path), expected)) << "the medium grew or its tail changed";
}

// Sparse media of every size the translation gives a geometry, up to the largest file: the last
// sector of the last cylinder and the first of cylinder 1 are marked, which fixes both heads and
// cylinders; the cylinder and head past them are not found.
TEST(FileMedia, TranslatedGeometryOfLargeMedia)
{
    TempDir dir;
    for (const auto& c : translations) {
        if (c.chs.cylinders == 0 || c.sectors * Sector > LargestFile)
            continue;
        SCOPED_TRACE(c.sectors);
        unsigned drive = newHardDisk();
        std::string path = dir / ("disk" + std::to_string(drive) + ".img");
        makeSparseFile(path, c.sectors * Sector);
        uint64_t last = uint64_t(c.chs.cylinders) * c.chs.heads * 63 - 1;
        std::string lastMark = patternBytes(Sector, drive), secondMark = patternBytes(Sector, 1000 + drive);
        writeFileAt(path, last * Sector, lastMark);
        if (c.chs.cylinders > 1)
            writeFileAt(path, uint64_t(c.chs.heads) * 63 * Sector, secondMark);
        nameDrive(drive, path);

        Answer lastSector = readSectors(drive, c.chs.cylinders - 1, c.chs.heads - 1, 63, 1);
        EXPECT_EQ(word(lastSector.status), word(0x0001));
        EXPECT_TRUE(sameBytes(lastSector.bytes, lastMark));
        if (c.chs.cylinders > 1) {
            Answer cylinderOne = readSectors(drive, 1, 0, 1, 1);
            EXPECT_EQ(word(cylinderOne.status), word(0x0001));
            EXPECT_TRUE(sameBytes(cylinderOne.bytes, secondMark));
        }
        if (c.chs.cylinders < 1024) {
            EXPECT_EQ(word(readSectors(drive, c.chs.cylinders, 0, 1, 1).status), word(0x0400));
        }
        EXPECT_EQ(word(readSectors(drive, 0, c.chs.heads, 1, 1).status), word(0x0400));
    }
}

// Diskettes of no format and hard disks too small to translate, each as large as a file can be;
// and a geometry variable that gives none leaves a medium without one, where the table or the
// translation would give one.
TEST(FileMedia, MediumWithoutGeometryAnswersEveryRequestWith0Ch)
{
    std::vector<MediumCase> cases;
    for (uint64_t bytes : noFormatSizes)
        if (bytes <= LargestFile)
            cases.push_back(
                {"diskette of " + std::to_string(bytes) + " bytes", false, bytes, nullptr, {}});
    for (const auto& t : translations)
        if (t.chs.cylinders == 0)
            cases.push_back({"hard disk of " + std::to_string(t.sectors) + " sectors", true,
                             t.sectors * Sector, nullptr, {}});
    for (const auto& v : geometryVariables) {
        if (v.chs.cylinders != 0)
            continue;
        cases.push_back({"1.44 MB diskette named \"" + std::string(v.text) + "\"", false,
                         HighDensity, v.text, {}});
        cases.push_back({"hard disk of 2066 sectors named \"" + std::string(v.text) + "\"", true,
                         2066 * Sector, v.text, {}});
    }
    TempDir dir;
    for (const MediumCase& c : cases) {
        SCOPED_TRACE(c.what);
        NamedMedium medium = newMedium(dir, c.hardDisk, c.bytes, c.geometry);
        EXPECT_EQ(word(readSectors(medium.drive, 0, 0, 1, 1).status), word(0x0C00));
        std::string buffer = patternBytes(Sector, 99);
        EXPECT_EQ(word(request(VerifySectors, medium.drive, 0, 0, 1, 1, buffer.data())),
                  word(0x0C00));
        EXPECT_EQ(word(writeSectors(medium.drive, 0, 0, 1, buffer)), word(0x0C00));
        EXPECT_TRUE(sameBytes(readFile(medium.path), medium.bytes));
    }
}

TEST(FileMedia, DriveWithoutMediumIsNotReady)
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

TEST(FileMedia, DriveNumberNamesItsVariableOrTheFloppyDevice)
{
    char path[4096];
    unsigned diskette = newDisketteDrive(), hardDisk = newHardDisk();
    unsetenv(driveVariable(diskette).c_str());
    unsetenv(driveVariable(hardDisk).c_str());
    ASSERT_TRUE(drivePath(diskette, path, sizeof path));
    EXPECT_STREQ(path, ("/dev/fd" + std::to_string(diskette)).c_str());
    EXPECT_FALSE(drivePath(hardDisk, path, sizeof path)) << "a hard disk has no default";

    nameDrive(diskette, "diskette.img");
    nameDrive(hardDisk, "/dev/sdz");
    ASSERT_TRUE(drivePath(diskette, path, sizeof path));
    EXPECT_STREQ(path, "diskette.img");
    ASSERT_TRUE(drivePath(hardDisk, path, sizeof path));
    EXPECT_STREQ(path, "/dev/sdz");

    // A name longer than the stand-in can hold is no name, rather than a shorter one.
    nameDrive(hardDisk, "/tmp/" + std::string(5000, 'x'));
    EXPECT_FALSE(drivePath(hardDisk, path, sizeof path));
    EXPECT_EQ(word(readSectors(hardDisk, 0, 0, 1, 1).status), word(0x8000));
}

TEST(FileMedia, MediumThatCouldNotBeOpenedIsTriedAgain)
{
    TempDir dir;
    std::string path = dir / "late.img";
    unsigned drive = newDisketteDrive();
    nameDrive(drive, path);
    EXPECT_EQ(word(readSectors(drive, 0, 0, 1, 18).status), word(0x8000));

    std::string image = patternBytes(1474560, 11);
    writeFile(path, image);
    Answer a = readSectors(drive, 1, 1, 1, 18);
    EXPECT_EQ(word(a.status), word(0x0012));
    EXPECT_TRUE(sameBytes(a.bytes, sectorsOf(image, 54, 18)));
}

TEST(FileMedia, VerifyAndUnknownServicesLeaveBufferAndMediumAlone)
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

TEST(FileMedia, ReadOnlyMediumRefusesWritesAsWriteProtected)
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

TEST(FileMedia, MediumWithoutWritePermissionIsWriteProtected)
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

// --- Block devices ----------------------------------------------------------------------------

// Reads every track of an 80:2:18 drive; one answer per track.
std::vector<Answer> readAllTracks(unsigned drive, uint8_t* buffer)
{
    std::vector<Answer> answers;
    for (unsigned track = 0; track < 80; ++track)
        for (unsigned head = 0; head < 2; ++head) {
            memset(buffer, 0, 18 * Sector);
            uint16_t status = request(ReadSectors, drive, track, head, 1, 18, buffer);
            answers.push_back({status, std::string(reinterpret_cast<char*>(buffer), 18 * Sector)});
        }
    return answers;
}

std::string joinTracks(const std::vector<Answer>& answers, size_t from, size_t count)
{
    std::string bytes;
    for (size_t i = from; i < from + count; ++i) {
        EXPECT_EQ(word(answers[i].status), word(0x0012)) << "request " << i;
        bytes += answers[i].bytes;
    }
    return bytes;
}

TEST(BlockDevices, LoopDeviceIsReadAndWrittenByteForByte)
{
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    std::string path = dir / "floppy.img";
    std::string image = patternBytes(1474560, 15), written = patternBytes(1474560, 16);
    writeFile(path, image);
    LoopDevice loop;
    ASSERT_TRUE(loop.attach(path));
    unsigned drive = newDisketteDrive();
    nameDrive(drive, loop.device);

    // The device is read and written directly: an aligned buffer, then one at an odd address,
    // which has to go through the stand-in's own aligned buffer.
    std::vector<Answer> answers = inChild([&] {
        std::vector<uint8_t> memory(18 * Sector + 4096 + 1);
        uint8_t* aligned = memory.data() + (4096 - reinterpret_cast<uintptr_t>(memory.data()) % 4096);
        uint8_t* odd = aligned + 1;
        std::vector<Answer> all = readAllTracks(drive, aligned);
        for (unsigned track = 0; track < 80; ++track)
            for (unsigned head = 0; head < 2; ++head) {
                memcpy(odd, written.data() + (track * 2 + head) * 18 * Sector, 18 * Sector);
                all.push_back({request(WriteSectors, drive, track, head, 1, 18, odd), ""});
            }
        for (const Answer& a : readAllTracks(drive, odd))
            all.push_back(a);
        all.push_back(readSectors(drive, 80, 0, 1, 18));
        return all;
    });
    ASSERT_EQ(answers.size(), 481u);
    EXPECT_TRUE(sameBytes(joinTracks(answers, 0, 160), image));
    for (size_t i = 160; i < 320; ++i)
        EXPECT_EQ(word(answers[i].status), word(0x0012)) << "write " << i - 160;
    EXPECT_TRUE(sameBytes(joinTracks(answers, 320, 160), written));
    EXPECT_EQ(word(answers[480].status), word(0x0400)) << "cylinder 80";
    EXPECT_TRUE(sameBytes(readFile(path), written));
}

TEST(BlockDevices, ReadOnlyLoopDeviceRefusesWritesAsWriteProtected)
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

TEST(BlockDevices, MountedLoopDeviceRefusesWritesAsInUse)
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

// An unbound loop device, or one over an empty file, has no medium: its size is 0.
TEST(BlockDevices, DeviceWithoutMediumIsNotReady)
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

// The file behind a loop device in use is that device's medium under another name: writing it
// would overwrite a live file system, so it is refused on every track as the device itself is.
// Reading it is allowed, as reading a mounted device is. The drive is named by a hard link,
// since the loop device knows its file by identity, not by name.
TEST(BlockDevices, FileBehindALoopDeviceInUseRefusesWritesAsInUse)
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

// --- A failing medium -------------------------------------------------------------------------

// Track 3 head 1 starts with a bad sector (126) that shares its page of memory with the end of
// track 3 head 0; track 10 head 0 ends with one (377). Track 5 head 1 has a sector (200) that
// cannot be written.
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

TEST(FailingMedia, BadSectorsOfAnImageFile) { checkFailingMedium(false); }

TEST(FailingMedia, BadSectorsOfALoopDevice) { checkFailingMedium(true); }

// --- Which file is a drive's medium ------------------------------------------------------------

int openFile(const std::string& path, int flags = O_RDONLY)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
    return fd;
}

TEST(DriveMedium, KnowsTheDrivesFileByItsIdentity)
{
    TempDir dir;
    std::string medium = dir / "floppy.img", other = dir / "other.img";
    writeFile(medium, patternBytes(1474560, 24));
    writeFile(other, patternBytes(1474560, 24));
    ASSERT_EQ(link(medium.c_str(), (dir / "hardlink.img").c_str()), 0);
    ASSERT_EQ(symlink(medium.c_str(), (dir / "symlink.img").c_str()), 0);
    const struct {
        const char* what;
        std::string drivePath;  // empty: no variable
        std::string openPath;
        bool same;
    } cases[] = {
        {"the drive's file", medium, medium, true},
        {"a hard link to it", medium, dir / "hardlink.img", true},
        {"a drive named by a symbolic link", dir / "symlink.img", medium, true},
        {"another file with the same bytes", medium, other, false},
        {"a drive whose medium is missing", dir / "missing.img", medium, false},
        {"a drive without a variable", "", medium, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned drive = newHardDisk();
        if (c.drivePath.empty())
            unsetenv(driveVariable(drive).c_str());
        else
            nameDrive(drive, c.drivePath);
        int fd = openFile(c.openPath);
        EXPECT_EQ(isDriveMedium(drive, fd), c.same);
        close(fd);
    }
    int fd = openFile(medium);
    EXPECT_FALSE(isDriveMedium(256, fd)) << "drive 256 is no drive, not drive 0";
    close(fd);
}

TEST(DriveMedium, KnowsADeviceByItsNumberWhateverTheNode)
{
    ZANT_REQUIRE(isRoot(), "making device nodes needs root");
    TempDir dir;
    // Both nodes carry the numbers of /dev/null (1, 3), one as a character, one as a block device.
    std::string character = dir / "null", block = dir / "block";
    ASSERT_EQ(mknod(character.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << strerror(errno);
    ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(1, 3)), 0) << strerror(errno);
    const struct {
        const char* what;
        std::string drivePath, openPath;
        bool same;
    } cases[] = {
        {"the drive's device", "/dev/null", "/dev/null", true},
        {"another node of the same device", character, "/dev/null", true},
        {"the same numbers as a block device", "/dev/null", block, false},
        {"another device", "/dev/null", "/dev/zero", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned drive = newHardDisk();
        nameDrive(drive, c.drivePath);
        // O_PATH: the block node has no driver behind it, but its identity is all we ask.
        int fd = openFile(c.openPath, O_PATH);
        EXPECT_EQ(isDriveMedium(drive, fd), c.same);
        close(fd);
    }
}

// --- A drive's name that leads elsewhere meanwhile -----------------------------------------------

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
TEST(DriveName, SwappedForAFifoNeverHangsARun)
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
TEST(DriveName, LeadingToAnotherFileWhenWrittenIsNoMedium)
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

} // namespace
