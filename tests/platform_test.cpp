// The disk-services stand-in against real media, Linux's own rules: which geometry a medium has
// and how a drive's number names it, image files and loop devices read and written in it, and
// which file is a drive's medium.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk.h"
#include "drive_settings.h"
#include "drives.h"
#include "expected_output.h"
#include "stand_in.h"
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

} // namespace
