// ZANT.COM under FreeDOS on real BIOSes, QEMU's SeaBIOS and the Bochs BIOS: every diskette
// size read and written back as the Linux program does it on the same data, diskettes of
// another density after a change, the README's example, protected and empty drives under the
// image, hard disks as 80h and 81h, and the release's boot diskette.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dosbox.h"
#include "expected_output.h"
#include "real_bios.h"
#include "zant_test.h"

namespace {

// A medium read whole, and then another image written onto it: two runs, R and W with the
// same suffix, whose outputs, statuses and bytes must be the Linux program's on the same data.
struct RoundTrip {
    Transfer read, write;
    std::string path;           // the medium's host file
    std::string medium, image;  // its bytes before, and the image written onto it
};

RoundTrip roundTrip(const std::string& suffix, const Disk& disk, const std::string& path,
                    uint32_t seed, const std::string& program = "ZANT")
{
    RoundTrip r{{"R" + suffix, DiskToImage, disk, program},
                {"W" + suffix, ImageToDisk, disk, program},
                path,
                patternBytes(diskBytes(disk), seed),
                patternBytes(diskBytes(disk), seed + 1)};
    writeFile(path, r.medium);
    return r;
}

void addRoundTrip(const RoundTrip& r, PcMachine& machine, std::vector<PcStep>& steps)
{
    machine.files[imageName(r.write)] = r.image;
    steps.push_back(step(r.read));
    steps.push_back(step(r.write));
}

void expectRoundTrip(const PcRun& run, const TempDir& dir, const RoundTrip& r)
{
    expectLikeLinux(run, r.read, onLinux(dir, r.read, r.medium));
    EXPECT_TRUE(sameBytes(run.file(imageName(r.read)), r.medium)) << r.read.name;
    LinuxTransfer linuxWrite = onLinux(dir, r.write, r.medium, r.image);
    expectLikeLinux(run, r.write, linuxWrite);
    EXPECT_TRUE(sameBytes(readFile(r.path), r.image)) << r.write.name;
    EXPECT_TRUE(sameBytes(linuxWrite.medium, r.image)) << r.write.name << " on Linux";
}

// --- every diskette size, both ways ------------------------------------------------------

// A drive and the diskettes it takes, changed one after the other; each is read, and then
// another image is written onto it.
struct DisketteDrive {
    const char* type;
    std::vector<Disk> diskettes;
};

void PrintTo(const DisketteDrive& d, std::ostream* os) { *os << d.type; }

class RealBiosDiskettes : public ::testing::TestWithParam<DisketteDrive> {};

TEST_P(RealBiosDiskettes, ReadAndWrittenBackByteForByteAsOnLinux)
{
    REQUIRE_PC(PcBios::SeaBios);
    TempDir dir;
    const DisketteDrive& drive = GetParam();
    PcMachine machine;
    machine.b.type = drive.type;
    std::vector<PcStep> steps;
    std::vector<RoundTrip> trips;
    for (size_t i = 0; i < drive.diskettes.size(); ++i) {
        std::string n = std::to_string(i);
        trips.push_back(roundTrip(n, drive.diskettes[i], dir / ("diskette" + n + ".img"),
                                  uint32_t(2 * i + 1)));
        if (i == 0)
            machine.b.image = trips[i].path;
        else
            steps.push_back(changeStep(1, trips[i].path));
        addRoundTrip(trips[i], machine, steps);
    }
    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    for (const RoundTrip& r : trips)
        expectRoundTrip(run, dir, r);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, RealBiosDiskettes,
    ::testing::Values(DisketteDrive{"288", {{1, 80, 2, 36}, {1, 80, 2, 18}, {1, 80, 2, 9}}},
                      DisketteDrive{"120", {{1, 80, 2, 15}, {1, 40, 2, 9}}}),
    [](const auto& info) { return std::string("drive_") + info.param.type; });

// --- a diskette of another density --------------------------------------------------------

// The BIOS senses a diskette's density when the drive is reset, and ZANT.COM resets the drive
// before its first request; without that, each sequence's last runs fail every track with
// 20h. A step puts a diskette into a drive, or (named) reads the one there whole. The
// diskettes: H of 1.44 MB, L of 720 KB, A the 720 KB boot diskette.
struct DensityStep {
    unsigned drive;
    char diskette;
    const char* name;
};

struct DensitySequence {
    const char* what;
    char inB;  // at the start; 0 for none
    std::vector<DensityStep> steps;
};

const DensitySequence densitySequences[] = {
    {"720 KB after 1.44 MB in the same drive", 'H',
     {{1, 'H', "B144"}, {1, 'L', nullptr}, {1, 'L', "B720"}, {1, 'L', "B720NEXT"}}},
    {"1.44 MB after booting from 720 KB", 0, {{0, 'H', nullptr}, {0, 'H', "A144"}}},
    {"the boot diskette after a run on the other drive", 'H', {{1, 'H', "B144"}, {0, 'A', "A720"}}},
};

class RealBiosDensity : public ::testing::TestWithParam<DensitySequence> {};

TEST_P(RealBiosDensity, DisketteOfAnotherDensityReadsAtOnce)
{
    REQUIRE_PC(PcBios::SeaBios);
    const DensitySequence& sequence = GetParam();
    TempDir dir;
    const Disk high{0, 80, 2, 18}, low{0, 80, 2, 9};
    const std::map<char, std::string> files{{'H', dir / "high.img"}, {'L', dir / "low.img"}};
    writeFile(files.at('H'), patternBytes(diskBytes(high), 1));
    writeFile(files.at('L'), patternBytes(diskBytes(low), 2));
    PcMachine machine;
    if (sequence.inB)
        machine.b.image = files.at(sequence.inB);
    std::vector<PcStep> steps;
    std::vector<std::pair<Transfer, char>> reads;
    for (const DensityStep& s : sequence.steps) {
        if (!s.name) {
            steps.push_back(changeStep(s.drive, files.at(s.diskette)));
            continue;
        }
        Disk disk = s.diskette == 'H' ? high : low;
        disk.drive = s.drive;
        reads.push_back({{s.name, DiskToImage, disk}, s.diskette});
        steps.push_back(step(reads.back().first));
    }

    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    for (const auto& [read, diskette] : reads) {
        std::string medium = readFile(diskette == 'A' ? run.bootDiskette : files.at(diskette));
        expectLikeLinux(run, read, onLinux(dir, read, medium));
        EXPECT_TRUE(sameBytes(run.file(imageName(read)), medium)) << read.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, RealBiosDensity, ::testing::ValuesIn(densitySequences),
                         ByWhat());

// --- the image on the other diskette drive -------------------------------------------------

// The README's example: a 360 KB diskette in B: read into a folder of the 720 KB boot diskette,
// and the image written onto another 360 KB diskette.
TEST(RealBiosOtherDrive, ReadmeExampleImagesBIntoAFolderOfA)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    const Disk small{1, 40, 2, 9};
    const std::string first = patternBytes(diskBytes(small), 31);
    writeFile(dir / "first.img", first);
    writeFile(dir / "second.img", patternBytes(diskBytes(small), 32));
    PcMachine machine;
    machine.b = {dir / "first.img", "120", false};
    const ImageOnDiskette read{"R360", DiskToImage, small, "A:\\IMAGES\\DISK1"},
        write{"W360", ImageToDisk, small, "A:\\IMAGES\\DISK1"};

    PcRun run = runPc(dir, machine,
                      {commandStep("MD A:\\IMAGES"), step(read), changeStep(1, dir / "second.img"),
                       step(write)});
    ASSERT_FINISHED(run);
    expectClean(run, read);
    expectClean(run, write);
    EXPECT_TRUE(sameBytes(disketteFile(run.bootDiskette, "IMAGES/DISK1.IMG"), first));
    EXPECT_TRUE(sameBytes(readFile(dir / "second.img"), first));
    EXPECT_EQ(fatFindings(run.bootDiskette), fatFindings(run.bootDisketteAtStart));
}

// --- DOS between the program and the image ------------------------------------------------

// The source or target disk is the raw hard disk 81h; the image is on B:. A write-protected
// diskette takes neither a new image nor the records of an existing one; an empty drive has
// no image to create or open. No prompt may appear, and the diskette stays as it was.
TEST(RealBiosCriticalErrors, ProtectedAndEmptyDrivesFailTheDosCallWithoutAPrompt)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    TempDir dir;
    const Disk disk{0x81, 2, 16, 63};
    std::string old = patternBytes(diskBytes(disk) / 2, 3);
    std::string diskette = fatDiskette(dir, "protected.img", {{"OLD.IMG", old}});
    std::string before = readFile(diskette);
    writeFile(dir / "harddisk.img", patternBytes(diskBytes({0x81, 20, 16, 63}), 4));
    PcMachine machine;
    machine.hardDisk = dir / "harddisk.img";
    machine.b = {diskette, "144", true};
    machine.typing = {answerAtPrompt("i")};
    machine.timeoutSeconds = 60;
    auto transfer = [&disk](const char* name, TransferType direction, const char* image) {
        return zantStep(name, transferArguments(direction, diskArgument(disk), image));
    };

    PcRun run = runPc(dir, machine,
                      {transfer("NEWWP", DiskToImage, "B:\\NEW.IMG"),
                       transfer("OLDWP", DiskToImage, "B:\\OLD.IMG"), changeStep(1, ""),
                       transfer("EMPTYR", DiskToImage, "B:\\NEW.IMG"),
                       transfer("EMPTYW", ImageToDisk, "B:\\OLD.IMG")});
    ASSERT_FINISHED(run);
    EXPECT_EQ(run.typed[CriticalErrorPrompt], 0u) << "DOS asked Abort, Retry, Ignore, Fail";
    expectRun(run, "NEWWP", imageRefused(DiskToImage, disk, "B:\\NEW.IMG"));
    expectRun(run, "OLDWP",
              {announcement(DiskToImage, disk, "B:\\OLD.IMG") + progressLine(0, 0, 0) + writeFailed,
               2, "", ""});
    expectRun(run, "EMPTYR", imageRefused(DiskToImage, disk, "B:\\NEW.IMG"));
    expectRun(run, "EMPTYW", imageRefused(ImageToDisk, disk, "B:\\OLD.IMG"));
    EXPECT_TRUE(sameBytes(readFile(diskette), before));
}

// --- hard disks ----------------------------------------------------------------------------

// A 10 MB hard disk, its geometry that of its size by the usual translation, read whole and
// then written, as BIOS drive 80h (C: is then 81h) and as 81h. SeaBIOS's function 08h reports
// one cylinder fewer, but the last cylinder is read and written like every other.
class RealBiosHardDisk : public ::testing::TestWithParam<unsigned> {};

TEST_P(RealBiosHardDisk, ReadWholeAndWrittenBackAsOnLinux)
{
    REQUIRE_PC(PcBios::SeaBios);
    TempDir dir;
    RoundTrip r = roundTrip("", {GetParam(), 20, 16, 63}, dir / "harddisk.img", 6);
    PcMachine machine;
    machine.hardDisk = r.path;
    machine.hardDiskNumber = GetParam();
    std::vector<PcStep> steps;
    addRoundTrip(r, machine, steps);
    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    expectRoundTrip(run, dir, r);
}

INSTANTIATE_TEST_SUITE_P(Drives, RealBiosHardDisk, ::testing::Values(0x80u, 0x81u),
                         [](const auto& info) {
                             char name[16];
                             snprintf(name, sizeof name, "drive_%02Xh", info.param);
                             return std::string(name);
                         });

// A FAT hard disk of 20 cylinders (10 MB) holding these files, for BIOS drive 81h, which
// --- the release's boot diskette ----------------------------------------------------------

// ZANTBOOT.IMG boots from A:, shows its lines and goes on to the test's batch file; its own
// ZANT.COM images the diskette in B: onto C: and writes the image back, its manual is the one
// the build made, and DOS types the first of the manual's pages.
TEST(RealBiosBootDiskette, BootsAndImagesBOntoCAndBack)
{
    REQUIRE_PC(PcBios::SeaBios);
    ZANT_REQUIRE(*ZANT_BOOT_DISKETTE,
                 std::string("ZANTBOOT.IMG is not built: ") + ZANT_BOOT_DISKETTE_MISSING);
    TempDir dir;
    RoundTrip r = roundTrip("", {1, 80, 2, 18}, dir / "diskette.img", 11, "A:\\ZANT");
    PcMachine machine;
    machine.bootDiskette = ZANT_BOOT_DISKETTE;
    machine.appendToAutoexec = true;
    machine.b.image = r.path;
    std::vector<PcStep> steps;
    addRoundTrip(r, machine, steps);
    steps.push_back(commandStep("copy A:\\ZANT.TXT C:\\MANUAL.TXT >NUL"));
    steps.push_back(commandStep("type A:\\MANUAL\\01.TXT >C:\\PAGE.TXT"));
    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    expectRoundTrip(run, dir, r);
    EXPECT_TRUE(run.file("MANUAL.TXT") == readFile(ZANT_DOS_TXT)) << "A:\\ZANT.TXT";
    std::string manual = readFile(ZANT_DOS_TXT), page = run.file("PAGE.TXT");
    EXPECT_EQ(page.substr(0, manual.find("\r\n") + 2), manual.substr(0, manual.find("\r\n") + 2))
        << "TYPE A:\\MANUAL\\01.TXT shows:\n" << page;
    EXPECT_NE(page.find("TYPE A:\\MANUAL\\02.TXT"), std::string::npos) << page;
}

// The lines of DOS text, each without its CR LF.
std::vector<std::string> dosLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// What TYPE shows at once on a screen of 25 lines of 80 columns, between the command typed and
// the next prompt: at most 23 lines, none of them reaching the last column (the cursor would
// wrap into a line of its own).
void expectOneScreen(const std::string& text, const std::string& name)
{
    expectDosText(text, name, 79);
    EXPECT_LE(dosLines(text).size(), 23u) << name << ":\n" << text;
}

// Every file of a FAT diskette, copied out with mtools, by its path there.
std::map<std::string, std::string> disketteFiles(const std::string& image, const std::string& folder)
{
    std::string log;
    EXPECT_EQ(runShell("mkdir -p " + shellQuoted(folder) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " +
                           shellQuoted(image) + " ::/ " + shellQuoted(folder) + " 2>&1",
                       &log),
              0)
        << log;
    return folderTree(folder);
}

// On ZANTBOOT.IMG, which has no MORE, everything a user reads fits a screen: what AUTOEXEC.BAT
// shows, the note on FreeDOS, and the manual as pages that each name the next and together are
// ZANT.TXT. The FreeDOS files but AUTOEXEC.BAT are as on the FreeDOS diskette.
TEST(BootDiskette, EveryTextAUserReadsFitsAScreen)
{
    ZANT_REQUIRE(*ZANT_BOOT_DISKETTE,
                 std::string("ZANTBOOT.IMG is not built: ") + ZANT_BOOT_DISKETTE_MISSING);
    TempDir dir;
    std::map<std::string, std::string> boot = disketteFiles(ZANT_BOOT_DISKETTE, dir / "boot");
    for (const auto& [path, bytes] : disketteFiles(freedosDiskette(), dir / "freedos")) {
        bool same = boot.count(path) && boot[path] == bytes;
        EXPECT_TRUE(same || path == "AUTOEXEC.BAT") << path << " is not FreeDOS's";
    }

    std::string shown;
    for (const std::string& line : dosLines(boot["AUTOEXEC.BAT"]))
        if (line.rfind("echo", 0) == 0 && line != "echo off" && line != "@echo off")
            shown += (line == "echo." ? "" : line.substr(5)) + "\r\n";
    expectOneScreen(shown, "what AUTOEXEC.BAT shows");
    EXPECT_NE(shown.find("TYPE A:\\MANUAL\\01.TXT"), std::string::npos) << shown;
    EXPECT_NE(shown.find("TYPE A:\\FREEDOS.TXT"), std::string::npos) << shown;

    std::string note = boot["FREEDOS.TXT"];
    expectOneScreen(note, "FREEDOS.TXT");
    for (const char* text : {"FreeDOS", "GNU General Public License", "https://www.freedos.org/",
                             "MIT licence"})
        EXPECT_NE(note.find(text), std::string::npos) << "FREEDOS.TXT does not say " << text;

    std::string manual;
    for (unsigned page = 1;; ++page) {
        char name[16];
        snprintf(name, sizeof name, "%02u.TXT", page);
        std::string path = std::string("MANUAL/") + name;
        ASSERT_TRUE(boot.count(path)) << path << ", named by the page before it";
        std::string text = boot[path];
        expectOneScreen(text, path);
        std::vector<std::string> lines = dosLines(text);
        ASSERT_FALSE(lines.empty()) << path;
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            manual += lines[i] + "\r\n";
        snprintf(name, sizeof name, "%02u.TXT", page + 1);
        if (lines.back().find("TYPE A:\\MANUAL\\" + std::string(name)) == std::string::npos) {
            EXPECT_EQ(boot.count(std::string("MANUAL/") + name), 0u) << "no page names " << name;
            break;
        }
    }
    EXPECT_TRUE(manual == readFile(ZANT_DOS_TXT)) << "the pages together are not ZANT.TXT";
    EXPECT_TRUE(boot["ZANT.TXT"] == readFile(ZANT_DOS_TXT));
}

// --- a second BIOS -------------------------------------------------------------------------

TEST(BochsBios, HighDensityDisketteReadAndWrittenBackAsOnLinux)
{
    REQUIRE_PC(PcBios::Bochs);
    TempDir dir;
    RoundTrip r = roundTrip("", {1, 80, 2, 18}, dir / "diskette.img", 9);
    PcMachine machine;
    machine.bios = PcBios::Bochs;
    machine.b.image = r.path;
    std::vector<PcStep> steps;
    addRoundTrip(r, machine, steps);
    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    expectRoundTrip(run, dir, r);
}

} // namespace
