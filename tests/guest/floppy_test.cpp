// The program on the Linux floppy driver, in a QEMU guest with a real PC floppy controller:
// diskettes of each density imaged with the geometry the driver reports, an image written
// back, disk arguments beyond the diskette, and diskettes that cannot be written or read:
// write-protected, mounted, with a sector the controller fails to write, and none at all.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "guest.h"
#include "zant_test.h"

namespace {

// What the driver answers for a diskette of this geometry when asked for `asked.sectors` a
// track: status(t, h), with the sectors the diskette has at that place, as many as were asked.
DriveAnswers floppyDrive(const Disk& medium, const Disk& asked, const TrackStatus& status)
{
    return [medium, asked, status](unsigned track, unsigned head) {
        TrackAnswer answer{status(track, head), {}};
        if (track < medium.tracks && head < medium.heads)
            answer.sectors = sectorsFrom(trackOffset(medium, track, head),
                                         std::min(asked.sectors, medium.sectors));
        return answer;
    };
}

// One run of the program in the guest and what it must print, return and leave in /work.
struct Case {
    GuestCommand command;
    ExpectedRun expected;
    std::string image;       // the image file a read leaves, to check against expected.image
};

// A read of the diskette, whose bytes are given, through the drive of that geometry.
Case readCase(const std::string& name, const Disk& disk, const std::string& image,
              const std::string& diskette, const Disk& medium, const TrackStatus& status)
{
    Case c;
    c.command.name = name;
    c.command.args = transferArguments(DiskToImage, diskArgument(disk), image);
    c.expected = expectDiskToImage(disk, image, diskette, floppyDrive(medium, disk, status));
    c.image = image;
    return c;
}

// A write, whose diskette the test looks at on the host.
Case writeCase(const std::string& name, const std::string& image, const Disk& disk,
               const TrackStatus& status)
{
    Case c;
    c.command.name = name;
    c.command.args = transferArguments(ImageToDisk, diskArgument(disk), image);
    c.expected = expectedRun(ImageToDisk, disk, image, status);
    return c;
}

// Boots one guest for the cases and checks each; the run is returned for checks on the host.
GuestRun runCases(const TempDir& dir, const std::vector<GuestDrive>& drives,
                  const std::map<std::string, std::string>& files, const std::vector<Case>& cases,
                  const std::string& setup = "")
{
    std::vector<GuestCommand> commands;
    for (const auto& c : cases)
        commands.push_back(c.command);
    GuestRun run = runGuest(dir, drives, files, commands, setup);
    EXPECT_TRUE(run.finished) << "the guest did not finish; its console:\n" << run.console;
    if (!run.finished)
        return run;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.name);
        const GuestResult& result = run.results[c.command.name];
        EXPECT_EQ(result.output, c.expected.output);
        EXPECT_EQ(result.status, c.expected.status);
        if (!c.image.empty()) {
            EXPECT_TRUE(sameBytes(run.file(c.image), c.expected.image)) << c.image;
        }
    }
    if (testing::Test::HasFailure())
        ADD_FAILURE() << "the guest's console:\n" << run.console;
    return run;
}

#define REQUIRE_GUEST()                                                                          \
    do {                                                                                         \
        std::string why = guestUnavailable();                                                    \
        ZANT_REQUIRE(why.empty(), why);                                                          \
    } while (0)

const Disk HighDensity{0, 80, 2, 18};
const Disk DoubleDensity{0, 80, 2, 9};
const Disk ExtraDensity{0, 80, 2, 36};
const Disk FixedFormat{1, 80, 2, 20};

} // namespace

// Drive 0 is /dev/fd0, whose geometry comes from the driver: no drive variable is set. In
// drive 1 the controller cannot write one sector: its track alone fails, with 20h, when the
// write reaches the diskette, and every other track is written.
TEST(FloppyGuest, HighDensityDisketteImagedExactlyAndWrittenBack)
{
    REQUIRE_GUEST();
    TempDir dir;
    std::string diskette = patternBytes(diskBytes(HighDensity), 1);
    std::string replacement = patternBytes(diskBytes(HighDensity), 2);
    writeFile(dir / "diskette.img", diskette);
    writeFile(dir / "unwritable.img", diskette);
    const size_t badTrack = 5;  // cylinder 2, head 1
    GuestDrive unwritable{dir / "unwritable.img"};
    unwritable.unwritableSector = long(badTrack * HighDensity.sectors + 10);

    const Disk longer{0, 81, 2, 18};
    const Disk second{1, 80, 2, 18};
    auto pastTheEnd = [](unsigned track, unsigned) { return track >= 80 ? 0x04u : 0u; };
    auto writeError = [](unsigned track, unsigned head) {
        return track * 2 + head == badTrack ? 0x20u : 0u;
    };
    runCases(dir, {{dir / "diskette.img"}, unwritable}, {{"NEW.IMG", replacement}},
             {readCase("exact", HighDensity, "FLOPPY.IMG", diskette, HighDensity, allGood),
              readCase("longer", longer, "LONGER.IMG", diskette, HighDensity, pastTheEnd),
              writeCase("write", "NEW.IMG", HighDensity, allGood),
              writeCase("unwritable", "NEW.IMG", second, writeError)});
    EXPECT_TRUE(sameBytes(readFile(dir / "diskette.img"), replacement))
        << "the diskette after the image was written back";

    std::string written = readFile(dir / "unwritable.img");
    ASSERT_EQ(written.size(), replacement.size());
    size_t track = trackBytes(HighDensity);
    written.replace(badTrack * track, track, replacement, badTrack * track, track);
    EXPECT_TRUE(sameBytes(written, replacement)) << "the tracks around the one that failed";
}

// A 720 KB diskette read as one, and read with the 18 sectors of a 1.44 MB one.
TEST(FloppyGuest, DoubleDensityDisketteImagedAndReadWithTooManySectors)
{
    REQUIRE_GUEST();
    TempDir dir;
    std::string diskette = patternBytes(diskBytes(DoubleDensity), 3);
    writeFile(dir / "diskette.img", diskette);

    auto notFound = [](unsigned, unsigned) { return 0x04u; };
    runCases(dir, {{dir / "diskette.img"}}, {},
             {readCase("exact", DoubleDensity, "D720.IMG", diskette, DoubleDensity, allGood),
              readCase("wide", HighDensity, "WIDE.IMG", diskette, DoubleDensity, notFound)});
    EXPECT_TRUE(sameBytes(readFile(dir / "diskette.img"), diskette));
}

// A 2.88 MB diskette in a 2.88 MB drive; in drive 1 a 1.6 MB diskette through the driver's
// device of that fixed format, a size the diskette table does not know.
TEST(FloppyGuest, ExtraDensityAndFixedFormatDiskettes)
{
    REQUIRE_GUEST();
    TempDir dir;
    std::string extra = patternBytes(diskBytes(ExtraDensity), 4);
    std::string fixed = patternBytes(diskBytes(FixedFormat), 8);
    writeFile(dir / "extra.img", extra);
    writeFile(dir / "fixed.img", fixed);

    Case fixedRead = readCase("fixed", FixedFormat, "D1600.IMG", fixed, FixedFormat, allGood);
    fixedRead.command.env[driveVariable(1)] = "/dev/fd1u1600";
    // Minor 125: drive 1 in the driver's format 31, 1.6 MB in 80 cylinders of 20 sectors.
    runCases(dir, {{dir / "extra.img", "288"}, {dir / "fixed.img"}}, {},
             {readCase("extra", ExtraDensity, "D288.IMG", extra, ExtraDensity, allGood), fixedRead},
             "mknod /dev/fd1u1600 b 2 125\n");
}

// Writing fails on every track, with 03h on a write-protected diskette and with AAh on a mounted
// one, which the program cannot claim; both stay as they were and can still be read.
TEST(FloppyGuest, ProtectedAndMountedDiskettesRefuseWritesAndStillRead)
{
    REQUIRE_GUEST();
    ZANT_REQUIRE(haveTool("mkfs.fat"), "no mkfs.fat (Debian package dosfstools)");
    TempDir dir;
    std::string protectedBytes = patternBytes(diskBytes(HighDensity), 5);
    writeFile(dir / "protected.img", protectedBytes);
    ASSERT_EQ(runShell("mkfs.fat -C " + dir / "fat.img" + " 1440 >/dev/null"), 0);
    std::string fatBytes = readFile(dir / "fat.img");
    const Disk mounted{1, 80, 2, 18};

    runCases(dir, {{dir / "protected.img", "144", true}, {dir / "fat.img"}},
             {{"NEW.IMG", patternBytes(diskBytes(HighDensity), 6)}},
             {writeCase("protected", "NEW.IMG", HighDensity, everyTrack(0x03)),
              writeCase("mounted", "NEW.IMG", mounted, everyTrack(0xAA)),
              readCase("readProtected", HighDensity, "PROT.IMG", protectedBytes, HighDensity,
                       allGood),
              readCase("readMounted", mounted, "MOUNTED.IMG", fatBytes, mounted, allGood)},
             "mkdir -p /mnt && mount -t msdos -o ro /dev/fd1 /mnt\n");
    EXPECT_TRUE(sameBytes(readFile(dir / "protected.img"), protectedBytes));
    EXPECT_TRUE(sameBytes(readFile(dir / "fat.img"), fatBytes));
}

// Without a diskette every request is 80h: the read leaves 17 zero records, the write nothing.
TEST(FloppyGuest, EmptyDriveIsNotReady)
{
    REQUIRE_GUEST();
    TempDir dir;
    runCases(dir, {{""}}, {{"NEW.IMG", patternBytes(diskBytes(HighDensity), 7)}},
             {readCase("read", HighDensity, "EMPTY.IMG", "", HighDensity, everyTrack(0x80)),
              writeCase("write", "NEW.IMG", HighDensity, everyTrack(0x80))});
}
