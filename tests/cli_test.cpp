// The command line: disk arguments, image names, transfer choice, refusals and usage text.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "cli.h"
#include "expected_output.h"
#include "zant_test.h"

namespace {

const std::string countRefusal = "Specify Source and Target parameters\n" + usageText;
const std::string typeRefusal = "Transfer type must be disk-image or image-disk\n" + usageText;
const std::string geometryRefusal = "Illegal disk geometry\n" + usageText;
const std::string tooLongRefusal = "Parameter too long\n" + usageText;
const std::string nameTooLongRefusal = "Image file name too long\n" + usageText;

// What an accepted command line prints before the operator refuses at the prompt.
std::string diskToImageAnnouncement(const std::string& disk, const std::string& image)
{
    return "Source: BIOS Drive: " + disk + "\nTarget: Image File: " + image +
           "\n<Enter>\rCopy aborted\n";
}

std::string imageToDiskAnnouncement(const std::string& disk, const std::string& image)
{
    return "Source: Image File: " + image + "\nTarget: BIOS Drive: " + disk +
           "\n<Enter>\rCopy aborted\n";
}

// Runs the program in an empty folder with no input; the refusals must leave the folder empty.
ZantRun runInEmptyFolder(const std::vector<std::string>& args)
{
    TempDir dir;
    ZantOptions options;
    options.cwd = dir.path;
    ZantRun run = runZant(args, options);
    EXPECT_TRUE(folderTree(dir.path).empty()) << "a refused command line created a file";
    return run;
}

// --- the disk argument grammar ---------------------------------------------------------

struct SpecCase {
    const char* argument;
    DiskSpec expected;
};

const SpecCase specCases[] = {
    {"0:80:2:18", {0, 80, 2, 18}},
    {"1:40:2:9", {1, 40, 2, 9}},
    {"128:1:1:1", {128, 1, 1, 1}},
    {"0:0080:02:018", {0, 80, 2, 18}},
    {"0:80:2:18:5", {0, 80, 2, 18}},
    {"0:80:2:18abc", {0, 80, 2, 18}},
    {"0:70000:2:18", {0, 4464, 2, 18}},
    {"65538:80:2:18", {2, 80, 2, 18}},
    {"0:65536:2:18", {0, 0, 2, 18}},
    {"0:0:2:18", {0, 0, 2, 18}},
    {"0:80:2", {0, 80, 2, 0}},
    {"0:80:2:", {0, 80, 2, 0}},
    {"0::2:18", {0, 0, 0, 0}},
    {"0:80;2:18", {0, 80, 0, 0}},
    {"0:8O:2:18", {0, 8, 0, 0}},
    {"0:-1:2:18", {0, 0, 0, 0}},
    {"0:+80:2:18", {0, 0, 0, 0}},
    {"0XYZ", {0, 0, 0, 0}},
    {"0:80:2:127", {0, 80, 2, 127}},
    {"0:80:2:128", {0, 80, 2, 128}},
    {"0 :80:2:18", {0, 0, 0, 0}},             // no white space before a ':'
    {"0: 80:2:18", {0, 80, 2, 18}},           // white space before a number is skipped
    {"0:\t80:\n2:\v\f\r 18", {0, 80, 2, 18}},  // all six white-space codes
    {"0:0x50:2:18", {0, 0, 0, 0}},            // no hexadecimal: reading stops at the x
    {"00000000000000000000001:80:2:18", {1, 80, 2, 18}},
    {"99999999999999999999:80:2:18", {65535, 80, 2, 18}},  // 10^20 - 1 mod 65536
    {"7:1:1:65537", {7, 1, 1, 1}},
};

TEST(DiskSpecGrammar, ReadsEachArgumentIntoTheFieldsItReaches)
{
    for (const SpecCase& c : specCases) {
        SCOPED_TRACE(c.argument);
        DiskSpec disk{};
        parseDiskSpec(c.argument, disk);
        EXPECT_EQ(disk.drive, c.expected.drive);
        EXPECT_EQ(disk.tracks, c.expected.tracks);
        EXPECT_EQ(disk.heads, c.expected.heads);
        EXPECT_EQ(disk.sectors, c.expected.sectors);
    }
}

TEST(DiskSpecGrammar, LeavesFieldsItDoesNotReachUntouched)
{
    DiskSpec disk{11, 22, 33, 44};
    parseDiskSpec("5:6", disk);
    EXPECT_EQ(disk.drive, 5);
    EXPECT_EQ(disk.tracks, 6);
    EXPECT_EQ(disk.heads, 33);
    EXPECT_EQ(disk.sectors, 44);
}

// --- the image name --------------------------------------------------------------------------

TEST(ImageName, GetsTheDefaultExtensionAndUpperCase)
{
    const struct {
        const char* given;
        const char* normalised;
    } cases[] = {
        {"floppy", "FLOPPY.IMG"},
        {"Floppy.Img", "FLOPPY.IMG"},
        {"disk.bin", "DISK.BIN"},
        {"disk.", "DISK."},
        {"a:\\images\\disk1", "A:\\IMAGES\\DISK1.IMG"},
        {"c:\\old.dsk\\floppy", "C:\\OLD.DSK\\FLOPPY"},
        {"b:disk1", "B:DISK1.IMG"},
        {"z_{}@`[~", "Z_{}@`[~.IMG"},            // only a to z change
        {"caf\xe9\x81\xff", "CAF\xe9\x81\xff.IMG"},  // codes 128 to 255 stay as they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        char field[ArgumentFieldSize] = {};
        strcpy(field, c.given);
        ASSERT_TRUE(normaliseImageName(field));
        EXPECT_STREQ(field, c.normalised);
    }
}

TEST(ImageName, FillsItsFieldExactlyOrIsRefusedUnchanged)
{
    // The field is followed by a guard, so a write past its 80 characters shows.
    struct {
        char field[ArgumentFieldSize];
        char guard[8];
    } memory;
    for (size_t length : {75u, 76u, 79u}) {
        SCOPED_TRACE(length);
        memset(&memory, '#', sizeof memory);
        std::string name(length, 'n');
        memcpy(memory.field, name.c_str(), length + 1);
        bool fits = normaliseImageName(memory.field);
        EXPECT_EQ(fits, length == 75);
        EXPECT_EQ(std::string(memory.field), fits ? std::string(75, 'N') + ".IMG" : name);
        EXPECT_EQ(std::string(memory.guard, 8), "########");
    }
    char withDot[ArgumentFieldSize] = {};
    std::string longName = std::string(77, 'x') + ".y";
    strcpy(withDot, longName.c_str());
    EXPECT_TRUE(normaliseImageName(withDot));
    EXPECT_EQ(std::string(withDot), std::string(77, 'X') + ".Y");
}

// --- the program: argument count, usage text, transfer choice --------------------------------

TEST(CommandLine, WrongArgumentCountsShowTheUsageText)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"0:80:2:18"}, {"/?"}, {"0:80:2:18", "FLOPPY", "EXTRA"}, {"a", "b", "c", "d"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        ZantRun run = runInEmptyFolder(args);
        EXPECT_EQ(run.output, countRefusal);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(CommandLine, UsageTextNamesTheProgramAsZantUnderAnyName)
{
    // The runner starts the program under its build path, never under the name ZANT.
    ZantRun run = runInEmptyFolder({"x"});
    EXPECT_EQ(run.output.substr(run.output.find("Usage:"), 30), "Usage: ZANT <Source> <Target>\n");
}

TEST(CommandLine, FirstCharactersChooseTheTransfer)
{
    enum Outcome { Reads, Writes, Refused };
    const struct {
        std::string source, target;
        Outcome outcome;
    } cases[] = {
        {"0:80:2:18", "FLOPPY", Reads},
        {"0:80:2:18", "floppy", Reads},
        {"9:80:2:18", "Z", Reads},
        {"0:80:2:18", "A:\\IMAGES\\FLOPPY", Reads},
        {"FLOPPY", "0:80:2:18", Writes},
        {"floppy", "0:80:2:18", Writes},
        {"0:80:2:18", "1:80:2:18", Refused},
        {"FLOPPY", "COPY", Refused},
        {"0:80:2:18", "\\IMAGES\\FLOPPY", Refused},
        {"0:80:2:18", ".\\FLOPPY", Refused},
        {"0:80:2:18", "../FLOPPY", Refused},
        {"0:80:2:18", "/tmp/FLOPPY", Refused},
        {"0:80:2:18", "_FLOPPY", Refused},
        {"0:80:2:18", "-FLOPPY", Refused},
        {"0:80:2:18", "1FLOPPY", Refused},
        {"_FLOPPY", "0:80:2:18", Refused},
        {"0:80:2:18", "\xc9TOILE", Refused},  // codes 128 to 255 are not letters
        {"\xb2:80:2:18", "FLOPPY", Refused},  // nor digits
        {"0:80:2:18", "", Refused},
        {"", "0:80:2:18", Refused},
        {" 0:80:2:18", "FLOPPY", Refused},
        {"0:80:2:18", " FLOPPY", Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " " + c.target);
        ZantRun run = runInEmptyFolder({c.source, c.target});
        switch (c.outcome) {
        case Reads:
            EXPECT_EQ(run.output.rfind("Source: BIOS Drive: ", 0), 0u) << run.output;
            EXPECT_EQ(run.status, 1);  // no Enter was given
            break;
        case Writes:
            EXPECT_EQ(run.output.rfind("Source: Image File: ", 0), 0u) << run.output;
            EXPECT_EQ(run.status, 1);
            break;
        case Refused:
            EXPECT_EQ(run.output, typeRefusal);
            EXPECT_EQ(run.status, 1);
            break;
        }
    }
}

TEST(CommandLine, EachFieldKeepsItsRole)
{
    EXPECT_EQ(runInEmptyFolder({"3:40:1:8", "floppy"}).output,
              diskToImageAnnouncement("3 [40:1:8]", "FLOPPY.IMG"));
    EXPECT_EQ(runInEmptyFolder({"floppy", "3:40:1:8"}).output,
              imageToDiskAnnouncement("3 [40:1:8]", "FLOPPY.IMG"));
    // Only the first character decides; the disk argument then meets its own rules.
    EXPECT_EQ(runInEmptyFolder({"0XYZ", "FLOPPY"}).output, geometryRefusal);
}

// --- the program: disk argument and track buffer ----------------------------------------

TEST(CommandLine, AnnouncesTheStoredDiskArgumentOrRefusesIt)
{
    const struct {
        std::string argument;
        std::string output;  // the announced "drive [tracks:heads:sectors]", or a refusal
        int status;
    } cases[] = {
        {"0:80:2:18", "0 [80:2:18]", 1},
        {"1:40:2:9", "1 [40:2:9]", 1},
        {"128:1:1:1", "128 [1:1:1]", 1},
        {"0:0080:02:018", "0 [80:2:18]", 1},
        {"0:80:2:18:5", "0 [80:2:18]", 1},
        {"0:80:2:18abc", "0 [80:2:18]", 1},
        {"0:70000:2:18", "0 [4464:2:18]", 1},
        {"65538:80:2:18", "2 [80:2:18]", 1},
        {"0: 80:2:18", "0 [80:2:18]", 1},
        {"0:\t80:2:18", "0 [80:2:18]", 1},
        {"0:80:2:127", "0 [80:2:127]", 1},
        {"0:65536:2:18", geometryRefusal, 1},
        {"0:0:2:18", geometryRefusal, 1},
        {"0:80:0:18", geometryRefusal, 1},
        {"0:80:2:0", geometryRefusal, 1},
        {"0:80:2", geometryRefusal, 1},
        {"0:80:2:", geometryRefusal, 1},
        {"0::2:18", geometryRefusal, 1},
        {"0:80;2:18", geometryRefusal, 1},
        {"0:8O:2:18", geometryRefusal, 1},
        {"0:-1:2:18", geometryRefusal, 1},
        {"0:+80:2:18", geometryRefusal, 1},
        {"0XYZ", geometryRefusal, 1},
        {"0 :80:2:18", geometryRefusal, 1},
        // Tracks that the 16-bit buffer size cannot hold whole.
        {"0:80:2:129", geometryRefusal, 1},
        {"0:80:2:255", geometryRefusal, 1},
        {"0:80:2:257", geometryRefusal, 1},
        {"0:80:2:383", geometryRefusal, 1},
        {"0:80:2:65535", geometryRefusal, 1},
        // Multiples of 128 give a buffer of zero bytes, which the heap never grants.
        {"0:80:2:128", "malloc(0) failed\n", 1},
        {"0:80:2:256", "malloc(0) failed\n", 1},
        {"0:80:2:65408", "malloc(0) failed\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        ZantRun run = runInEmptyFolder({c.argument, "FLOPPY"});
        bool announced = c.output.find('[') != std::string::npos;
        EXPECT_EQ(run.output, announced ? diskToImageAnnouncement(c.output, "FLOPPY.IMG") : c.output);
        EXPECT_EQ(run.status, c.status);
        if (announced) {
            ZantRun back = runInEmptyFolder({"FLOPPY", c.argument});
            EXPECT_EQ(back.output, imageToDiskAnnouncement(c.output, "FLOPPY.IMG"));
        }
    }
}

// --- our limits on argument lengths ----------------------------------------------------------

TEST(CommandLine, ArgumentsLongerThanTheirFieldsAreRefused)
{
    const std::string name79 = std::string(75, 'F') + ".IMG";
    const std::string name80 = std::string(76, 'F') + ".IMG";
    const std::string spec80 = "0:80:2:18" + std::string(71, ' ');
    const std::string spec79 = "0:80:2:18" + std::string(70, ' ');
    const std::string noDot75(75, 'F'), noDot76(76, 'F'), noDot79(79, 'F');

    EXPECT_EQ(runInEmptyFolder({"0:80:2:18", name79}).output,
              diskToImageAnnouncement("0 [80:2:18]", name79));
    EXPECT_EQ(runInEmptyFolder({spec79, "FLOPPY"}).output,
              diskToImageAnnouncement("0 [80:2:18]", "FLOPPY.IMG"));
    EXPECT_EQ(runInEmptyFolder({"0:80:2:18", noDot75}).output,
              diskToImageAnnouncement("0 [80:2:18]", noDot75 + ".IMG"));

    const struct {
        std::vector<std::string> args;
        const std::string& output;
    } refusals[] = {
        {{"0:80:2:18", name80}, tooLongRefusal},
        {{name80, "0:80:2:18"}, tooLongRefusal},
        {{spec80, "FLOPPY"}, tooLongRefusal},
        {{"FLOPPY", spec80}, tooLongRefusal},
        {{std::string(5000, 'A'), "0:80:2:18"}, tooLongRefusal},
        {{"0:80:2:18", noDot76}, nameTooLongRefusal},
        {{noDot79, "0:80:2:18"}, nameTooLongRefusal},
        // The name is judged before the disk argument is read.
        {{"0:0:0:0", noDot76}, nameTooLongRefusal},
        // Too long comes before the transfer choice.
        {{std::string(80, '/'), "FLOPPY"}, tooLongRefusal},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.args[0].substr(0, 20) + " " + c.args[1].substr(0, 20));
        ZantRun run = runInEmptyFolder(c.args);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, 1);
    }
}

} // namespace
