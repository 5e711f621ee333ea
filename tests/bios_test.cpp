// ZANT.COM under FreeDOS on real BIOSes, QEMU's SeaBIOS and the Bochs BIOS: every diskette
// size read and written back as the Linux program does it on the same data, diskettes of
// another density after a change, a write-protected diskette, an empty drive, disk arguments
// past the medium, a diskette changed in the middle of a run and the retries of a failed
// request counted, Ctrl-C, hard disks as 80h and 81h, the image and the log on the disk copied,
// DOS's view of a diskette or a partition written, the track block at many places in memory,
// and the release's boot diskette.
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

// The statuses SeaBIOS gives where the Linux program's stand-in gives its own.
constexpr unsigned WriteProtected = 0x03;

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

// --- DOS's view of a diskette ZANT has written ----------------------------------------------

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
TEST(RealBiosDosView, DosReadsTheDisketteZantWroteAndZantWhatDosWrote)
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

class RealBiosEarlyEnd : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(RealBiosEarlyEnd, DosReadsTheDisketteAfresh)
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

INSTANTIATE_TEST_SUITE_P(Ends, RealBiosEarlyEnd, ::testing::ValuesIn(earlyEnds), ByWhat());

// --- the image on the other diskette drive -------------------------------------------------

// DOS reads and writes the image on the other diskette drive between two tracks, and the
// diskettes are of two densities: 720 KB in A:, 1.44 MB or 360 KB (in a 1.2 MB drive) in B:.
// Every track must be read and written as with the image on C:, where the controller was
// left at the other drive's data rate, failing every track after the first with 20h. Each
// image is read and then written back, so the diskette it came from keeps its bytes.
TEST(RealBiosOtherDrive, ImageOnTheOtherDisketteOfAnotherDensity)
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

// --- diskettes that cannot be read or written, and disk arguments past the medium ----------

// A write-protected diskette refuses every track with 03h and stays as it was, and still
// reads; a cylinder or head past the drive's is out of SeaBIOS's range (01h), where more
// sectors than the track has run on into the next track and succeed, as the emulated
// controller does it. In the empty drive every request fails with 20h (17 zero records
// are left, and nothing written); drive 2 does not exist (01h).
TEST(RealBiosRefusals, ProtectedEmptyAndMissingDrivesAndArgumentsPastTheMedium)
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

// --- a diskette changed, and retries where they help ---------------------------------------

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

// A BIOS with a change line answers 06h at the first request after the diskette was changed
// (HOOK13 answers it once, at the request its rule names). Before a track has been read or
// written, 06h is the diskette put in before the run: the request is asked again after a
// reset, and the run completes. After that it is another diskette in the middle of the run:
// the track shows 06h and counts, with no reset and no second request, and a read leaves the
// whole record zero (06h is no bad sector: nothing is read again sector by sector).
TEST(RealBiosChangedDiskette, SixHIsTheTracksStatusOnceATrackIsDone)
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

// A failed diskette request is asked again after a reset where that helps: SeaBIOS, once DOS
// has used the image's diskette of another density in the other drive, fails each track's
// first request with 20h, and a bad sector there answers 10h after the reset; the sectors read
// again one by one are each asked once. A reset that helps nothing, twice in a row, is not
// made again until a request succeeds: a drive emptied in the middle of a write (HOOK13 asks
// the host to eject the diskette at cylinder 40) and an empty drive (SeaBIOS: 80h for the
// verifies, 20h for the tracks) end at the 18th failed track with no more requests than
// without any retry but the first two tracks' second ones.
TEST(RealBiosRetries, OnlyWhereTheyHelp)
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
TEST(RealBiosDosView, DosReadsTheHardDiskPartitionZantWrote)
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
