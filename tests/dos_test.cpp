// ZANT.COM under DOSBox: diskettes and a hard disk imaged and written back against the model of
// the transfer, failed tracks through our interrupt 13h hook, request ranges, a real diskette,
// the command line, and the hook itself.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_lines.h"
#include "dosbox.h"
#include "expected_output.h"
#include "zant_test.h"

namespace {

constexpr size_t S = 512;
constexpr size_t WholeDisk = ~size_t(0);

// --- transfers, clean and failing, against the model ----------------------------------------

struct TransferCase {
    const char* what;
    TransferType direction;
    const char* disk;
    const Medium* medium;
    const char* hook;      // the hook's command line; nullptr: no hook
    size_t imageBytes;     // ImageToDisk: the image's size
    const char* shown;     // a part of the screen, spelled out as a check of the model
    const char* hook21 = nullptr;  // HOOK21's command line; nullptr: none
};

const TransferCase transferCases[] = {
    {"1.44 MB diskette imaged", DiskToImage, "0:80:2:18", &diskette144, nullptr, WholeDisk,
     "Track 79, Head 1 : 0x00\r\nCopy Complete\n"},
    {"1.44 MB diskette written", ImageToDisk, "0:80:2:18", &diskette144, nullptr, WholeDisk,
     "Track 79, Head 1 : 0x00\r\nCopy Complete\n"},
    {"360 KB diskette in drive 1 imaged", DiskToImage, "1:40:2:9", &diskette360, nullptr, WholeDisk,
     "Track 39, Head 1 : 0x00\r\nCopy Complete\n"},
    {"360 KB diskette in drive 1 written", ImageToDisk, "1:40:2:9", &diskette360, nullptr,
     WholeDisk,     "Track 39, Head 1 : 0x00\r\nCopy Complete\n"},
    {"hard disk imaged", DiskToImage, "128:300:2:17", &hardDisk, nullptr, WholeDisk,
     "Track 299, Head 1 : 0x00\r\nCopy Complete\n"},
    {"hard disk written", ImageToDisk, "128:300:2:17", &hardDisk, nullptr, WholeDisk,
     "Track 299, Head 1 : 0x00\r\nCopy Complete\n"},

    {"empty image", ImageToDisk, "0:80:2:18", &diskette144, nullptr, 0,
     "<Enter>\r\nPartial Copy Complete\n"},
    {"one and a half records", ImageToDisk, "0:80:2:18", &diskette144, nullptr, 27 * S,
     "Track 0, Head 1 : 0x00\r\nPartial Copy Complete\n"},
    {"image longer than the disk", ImageToDisk, "0:1:2:18", &diskette144, nullptr, 40 * S,
     "Track 0, Head 1 : 0x00\r\nCopy Complete\n"},

    {"read error on one track", DiskToImage, "0:80:2:18", &diskette144, "02:00:28:01=10", WholeDisk,
     "Track 40, Head 1 : 0x10\r\nTrack 41, Head 0 : 0x00\r"},
    {"read errors on 17 tracks", DiskToImage, "0:40:2:9", &diskette360, "02:00:*:01=10", WholeDisk,
     "Track 16, Head 1 : 0x10\r\nTrack 17, Head 0 : 0x00\r"},
    {"no diskette in drive 1", DiskToImage, "1:80:2:18", &diskette144, "*:01:*:*=80", WholeDisk,
     "Track 8, Head 1 : 0x80\r\nCopy aborted: Too many errors\n"},
    {"no diskette to write", ImageToDisk, "0:80:2:18", &diskette144, "*:00:*:*=80", WholeDisk,
     "Track 8, Head 1 : 0x80\r\nCopy aborted: Too many errors\n"},
    {"write-protected diskette", ImageToDisk, "0:80:2:18", &diskette144, "03:00:*:*=03", WholeDisk,
     "Track 0, Head 0 : 0x03\r\nTrack 0, Head 1 : 0x03\r\n"},
    {"write error on one track", ImageToDisk, "0:80:2:18", &diskette144, "03:00:0A:00=04",
     WholeDisk,     "Track 10, Head 0 : 0x04\r\nTrack 10, Head 1 : 0x00\r"},
    {"BIOS that changes every other register, read", DiskToImage, "0:80:2:18", &diskette144,
     "/C", WholeDisk, "Track 79, Head 1 : 0x00\r\nCopy Complete\n"},
    {"BIOS that changes every other register, written", ImageToDisk, "128:300:2:17", &hardDisk,
     "/C 03:80:05:01=CC", WholeDisk, "Track 5, Head 1 : 0xCC\r\nTrack 6, Head 0 : 0x00\r"},
    {"failed verify requests do not count", DiskToImage, "0:80:2:18", &diskette144,
     "04:00:*:*=80", WholeDisk, "<Enter>\rTrack 0, Head 0 : 0x00\r"},
    {"hard disk read errors above cylinder 255", DiskToImage, "128:300:2:17", &hardDisk,
     "02:80:12B:01=BB 02:80:2B:01=AA", WholeDisk,
     "Track 43, Head 1 : 0xAA\r\nTrack 44, Head 0 : 0x00\r"},
    {"hard disk write error on cylinder 257", ImageToDisk, "128:300:2:17", &hardDisk,
     "03:80:101:00=CC 03:80:01:00=CC", WholeDisk, "Track 257, Head 0 : 0xCC\r\n"},

    // A PC BIOS stops a track's read at its first bad sector; the sectors after it are read
    // one by one.
    {"bad sector 5 of 9", DiskToImage, "0:40:2:9", &diskette360, "02:00:03:01:05=10", WholeDisk,
     "Track 3, Head 1 : 0x10\r\nTrack 4, Head 0 : 0x00\r"},
    {"bad first and last sectors", DiskToImage, "0:80:2:18", &diskette144,
     "02:00:00:01:01=10 02:00:4F:00:12=04", WholeDisk,
     "Track 0, Head 1 : 0x10\r\nTrack 1, Head 0 : 0x00\r"},
    {"two bad sectors, the first one's status", DiskToImage, "128:300:2:17", &hardDisk,
     "02:80:101:01:03=10 02:80:101:01:0B=02", WholeDisk,
     "Track 257, Head 1 : 0x10\r\nTrack 258, Head 0 : 0x00\r"},

    // DOS keeps only the 16-bit registers.
    {"DOS that changes every high half, read", DiskToImage, "0:80:2:18", &diskette144, nullptr,
     WholeDisk, "Track 79, Head 1 : 0x00\r\nCopy Complete\n", "/U"},
    {"DOS that changes every high half, written", ImageToDisk, "0:80:2:18", &diskette144,
     nullptr, WholeDisk, "Track 79, Head 1 : 0x00\r\nCopy Complete\n", "/U"},
};

class DosTransfer : public ::testing::TestWithParam<TransferCase> {};

// The medium is mounted as the disk argument's drive; the image lives on C:.
TEST_P(DosTransfer, ShowsEveryTrackAndLeavesTheLayout)
{
    const TransferCase& c = GetParam();
    REQUIRE_DOS();
    if (c.hook || c.hook21)
        REQUIRE_HOOK();
    DosScratch machine;
    Disk disk = parseDisk(c.disk);
    const Medium& medium = *c.medium;
    std::vector<Rule> rules = parseRules(c.hook ? c.hook : "");
    std::string mediumPath = machine.dir / "medium.img";
    std::string before = mediumBytes(medium.bytes(), 1);
    DosMachine setup;
    setup.disks.push_back(mounted(medium, disk.drive, mediumPath));
    if (c.hook)
        setup.hook = c.hook;
    if (c.hook21)
        setup.hook21 = c.hook21;

    ExpectedRun expected;
    DosRun run;
    if (c.direction == DiskToImage) {
        // An earlier, longer image of that name is rewritten in place and cut after the last
        // record, at the end of a copy and at the 18th failed track alike.
        writeFile(mediumPath, before);
        writeFile(machine.c("COPY.IMG"), mediumBytes(medium.bytes() + 5 * S, 9));
        expected = expectDiskToImage(disk, "COPY.IMG", before,
                                     dosboxDrive(medium, disk, DiskToImage, rules));
        run = runZantCom(machine, setup, {c.disk, "copy"});
        EXPECT_TRUE(sameBytes(readFile(machine.c("COPY.IMG")), expected.image)) << "image";
        EXPECT_TRUE(sameBytes(readFile(mediumPath), before)) << "medium";
    } else {
        size_t imageBytes = c.imageBytes == WholeDisk ? medium.bytes() : c.imageBytes;
        std::string image = mediumBytes(imageBytes, 7);
        before = mediumBytes(medium.bytes(), 3);
        writeFile(mediumPath, before);
        writeFile(machine.c("COPY.IMG"), image);
        expected = expectImageToDisk(disk, "COPY.IMG", image, before,
                                     dosboxDrive(medium, disk, ImageToDisk, rules));
        run = runZantCom(machine, setup, {"copy.img", c.disk});
        EXPECT_TRUE(sameBytes(readFile(mediumPath), expected.medium)) << "medium";
        EXPECT_TRUE(sameBytes(readFile(machine.c("COPY.IMG")), image)) << "image";
    }
    ASSERT_EQ(run.problem, "");
    EXPECT_NE(expected.output.find(c.shown), std::string::npos) << "the case's own text";
    EXPECT_TRUE(sameScreen(run.output, dosText(expected.output)));
    EXPECT_EQ(run.status, expected.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosTransfer, ::testing::ValuesIn(transferCases), ByWhat());

// A drive number above 255 fits no register: cut to 8 bits it would name drive 0, so every
// request is refused (01h) and drive 0 is neither read nor written.
TEST(DosRequestRanges, Drive256IsNotDrive0)
{
    REQUIRE_DOS();
    const std::vector<Rule> refusedAll = parseRules("*:*:*:*=01");
    Disk disk = parseDisk("256:40:2:9");
    for (TransferType direction : {DiskToImage, ImageToDisk}) {
        SCOPED_TRACE(direction == DiskToImage ? "read" : "written");
        DosScratch machine;
        std::string before = mediumBytes(diskette360.bytes(), 3);
        std::string image = mediumBytes(diskette360.bytes(), 4);
        DosMachine setup = withDiskette(machine, before);
        ExpectedRun expected;
        DosRun run;
        DriveAnswers drive = dosboxDrive(diskette360, disk, direction, refusedAll);
        if (direction == DiskToImage) {
            expected = expectDiskToImage(disk, "COPY.IMG", before, drive);
            run = runZantCom(machine, setup, {"256:40:2:9", "COPY"});
            EXPECT_TRUE(sameBytes(readFile(machine.c("COPY.IMG")), expected.image));
        } else {
            writeFile(machine.c("COPY.IMG"), image);
            expected = expectImageToDisk(disk, "COPY.IMG", image, before, drive);
            run = runZantCom(machine, setup, {"COPY.IMG", "256:40:2:9"});
        }
        ASSERT_EQ(run.problem, "");
        EXPECT_TRUE(sameScreen(run.output, dosText(expected.output)));
        EXPECT_EQ(run.status, 254);
        EXPECT_TRUE(sameBytes(readFile(machine.dir / "medium.img"), before));
    }
}

// --- a real diskette, imaged and written back -----------------------------------------------

TEST(DosDiskette, FatDisketteCopiesThroughAnImageByteForByte)
{
    REQUIRE_DOS();
    REQUIRE_FAT_TOOLS();
    DosScratch machine;
    std::string original = machine.dir / "original.img", blank = machine.dir / "blank.img";
    ASSERT_TRUE(makeFatDiskette(machine.dir.path, original));
    writeFile(blank, std::string(1474560, '\xF6'));
    mkdir(machine.c("IMAGES").c_str(), 0755);

    DosMachine both;
    both.disks = {{0, original}, {1, blank}};
    DosRun imaged = runZantCom(machine, both, {"0:80:2:18", "c:\\images\\disk1"});
    ASSERT_EQ(imaged.problem, "");
    EXPECT_TRUE(sameScreen(imaged.output, dosText(expectedRun(DiskToImage, {0, 80, 2, 18},
                                                              "C:\\IMAGES\\DISK1.IMG", allGood)
                                                      .output)));
    EXPECT_EQ(imaged.status, 0);
    std::string disk = readFile(original);
    ASSERT_TRUE(sameBytes(readFile(machine.c("IMAGES/DISK1.IMG")), disk));

    DosRun written = runZantCom(machine, both, {"C:\\IMAGES\\DISK1.IMG", "1:80:2:18"});
    ASSERT_EQ(written.problem, "");
    EXPECT_TRUE(sameScreen(written.output, dosText(expectedRun(ImageToDisk, {1, 80, 2, 18},
                                                               "C:\\IMAGES\\DISK1.IMG", allGood)
                                                       .output)));
    EXPECT_EQ(written.status, 0);
    EXPECT_TRUE(sameBytes(readFile(blank), disk));
    EXPECT_TRUE(soundFatDiskette(machine.dir.path, blank));
}

// --- the command line -----------------------------------------------------------------------

// The rows of the command-line tables marked for DOS, a disk argument both ways.
struct DosCommandLineCase {
    std::string name;
    std::vector<std::string> args;
    std::string output;
};

std::vector<DosCommandLineCase> dosCommandLines()
{
    std::vector<DosCommandLineCase> cases;
    for (const CommandLineCase& c : commandLineCases)
        if (c.underDos)
            cases.push_back({caseName(c.what), c.args, c.output});
    for (const DiskArgumentCase& c : diskArgumentCases)
        if (c.underDos)
            for (TransferType direction : {DiskToImage, ImageToDisk})
                cases.push_back({"disk_argument_" + caseName(c.argument.c_str()) +
                                     (direction == DiskToImage ? "_read" : "_written"),
                                 commandLineOf(c, direction), answerTo(c, direction)});
    return cases;
}

void PrintTo(const DosCommandLineCase& c, std::ostream* os) { *os << c.name; }

class DosCommandLine : public ::testing::TestWithParam<DosCommandLineCase> {};

// Refused, or announced and aborted at the key x.
TEST_P(DosCommandLine, IsAnsweredWithoutTouchingAFileOrADrive)
{
    const DosCommandLineCase& c = GetParam();
    REQUIRE_DOS();
    DosScratch machine;
    std::string before = mediumBytes(diskette144.bytes(), 2);
    DosMachine setup = withDiskette(machine, before);

    DosRun run = runZantCom(machine, setup, c.args, "x");
    ASSERT_EQ(run.problem, "");
    EXPECT_TRUE(sameScreen(run.output, dosText(c.output)));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fileExists(machine.c("FLOPPY.IMG")));
    EXPECT_FALSE(fileExists(machine.c("FLOPPY")));
    EXPECT_TRUE(sameBytes(readFile(machine.dir / "medium.img"), before));
}

INSTANTIATE_TEST_SUITE_P(Cases, DosCommandLine, ::testing::ValuesIn(dosCommandLines()),
                         [](const auto& info) { return info.param.name; });

// DOS hands the program one command tail; blanks and tabs, however many, separate arguments.
TEST(DosCommandTail, BlanksAndTabsSeparateTheArguments)
{
    REQUIRE_DOS();
    DosScratch machine;
    for (const char* separator : {"   ", "\t", " \t "}) {
        SCOPED_TRACE(caseName(separator));
        std::string tail = std::string("0:80:2:18") + separator + "floppy";
        DosRun run = runZantCom(machine, {}, {tail}, "x");
        ASSERT_EQ(run.problem, "");
        EXPECT_TRUE(sameScreen(run.output, dosText(announcement(DiskToImage, {0, 80, 2, 18},
                                                                "FLOPPY.IMG") +
                                                   copyAborted)));
        EXPECT_EQ(run.status, 1);
    }
}

// --- the hook itself -----------------------------------------------------------------------

// The hook's rules and its boundary check against requests whose registers and buffers are
// known exactly, each answer as AH and AL; without the check DOSBox lets every crossing pass.
// The bad sector 4 of cylinder 6 lets the sectors before it through, as a PC BIOS does.
TEST(DosHook, FailsTheRequestsItsRulesNameAndRefusesCrossingsWhenAsked)
{
    REQUIRE_HOOK();
    const std::string rules =
        "02:00:05:01=10 03:*:*:*=03 02:00:100:01=AB 02:00:12C:*=BB 02:00:06:00:04=10";
    const struct {
        const char* options;
        const char* statuses;
    } cases[] = {
        {"/D ", "0012 1000 0012 0300 AB00 0001 BB00 0001 0001 0900 0012 0900 0900 0012 0080 0900 "
                "1003 1000 0003 0005 0300 "},
        {"", "0012 1000 0012 0300 AB00 0001 BB00 0001 0001 0002 0012 0012 0300 0012 0080 0081 "
             "1003 1000 0003 0005 0300 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        DosScratch machine;
        DosMachine setup = withDiskette(machine, mediumBytes(diskette144.bytes(), 4));
        setup.hook = c.options + rules;
        DosRun run = runDosProgram(machine, setup, probe13(), {}, "");
        ASSERT_EQ(run.problem, "");
        EXPECT_EQ(run.output, c.statuses);
    }
}

// Every line in one boot: the hook run by itself, each line its own run with its own output.
TEST(DosHook, RefusesACommandLineItCannotRead)
{
    REQUIRE_HOOK();
    const std::vector<std::string> lines = {
        "02:00:05=10", "02:00:05:01", "2:0:0:0:1:1=10", "2:0:0:0:*", "/X", "12345:0:0:0=1",
        "2:0:0:0=*", "2:0:0:0=H1!", "/Tx",
        "1:1:1:1=1 1:1:1:1=1 1:1:1:1=1 1:1:1:1=1 1:1:1:1=1 1:1:1:1=1 1:1:1:1=1 1:1:1:1=1 "
        "1:1:1:1=1"};
    std::vector<std::vector<std::string>> argsEach;
    for (const std::string& line : lines)
        argsEach.push_back({line});
    DosScratch machine;
    std::vector<DosRun> runs = runDosProgramEach(machine, {}, hook13(), argsEach, "");
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(runs[i].problem, "");
        EXPECT_EQ(runs[i].output, "usage: HOOK13 [/C] [/D] [/Pnnnn | /Lnnnn] [/Tdd] "
                                  "[service:drive:cylinder:head[:sector]=status[!] or =Hn ...] "
                                  "(hex, * for any) | HOOK13 /R\r\n");
        EXPECT_EQ(runs[i].status, 1) << "the hook stayed resident";
    }
}

} // namespace
