// The command line: disk arguments, image names, transfer choice, refusals and usage text.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "cli.h"
#include "command_lines.h"
#include "expected_output.h"
#include "zant_test.h"

namespace {

// Runs the program in an empty folder with no input, which it must leave empty.
ZantRun runInEmptyFolder(const std::vector<std::string>& args)
{
    TempDir dir;
    ZantOptions options;
    options.cwd = dir.path;
    ZantRun run = runZant(args, options);
    EXPECT_TRUE(folderTree(dir.path).empty()) << "the command line created a file";
    return run;
}

// --- the disk argument grammar ---------------------------------------------------------

TEST(DiskSpecGrammar, ReadsEachArgumentIntoTheFieldsItReaches)
{
    for (const DiskArgumentCase& c : diskArgumentCases) {
        SCOPED_TRACE(c.argument);
        DiskSpec disk{};
        parseDiskSpec(c.argument.c_str(), disk);
        EXPECT_EQ(diskArgument({disk.drive, disk.tracks, disk.heads, disk.sectors}),
                  diskArgument(c.stored));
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

// --- the program ------------------------------------------------------------------------

TEST(CommandLine, UsageTextNamesTheProgramAsZantUnderAnyName)
{
    // The runner starts the program under its build path, never under the name ZANT.
    ZantRun run = runInEmptyFolder({"x"});
    EXPECT_EQ(run.output.substr(run.output.find("Usage:"), 30), "Usage: ZANT <Source> <Target>\n");
}

// Each is refused, or announced and then aborted at the end of input, with status 1.
TEST(CommandLine, CountChoiceAndLengthsOfTheArguments)
{
    for (const CommandLineCase& c : commandLineCases) {
        SCOPED_TRACE(c.what);
        ZantRun run = runInEmptyFolder(c.args);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(CommandLine, AnnouncesTheStoredDiskArgumentOrRefusesIt)
{
    for (const DiskArgumentCase& c : diskArgumentCases) {
        for (TransferType direction : {DiskToImage, ImageToDisk}) {
            SCOPED_TRACE(c.argument + (direction == DiskToImage ? " read" : " written"));
            ZantRun run = runInEmptyFolder(commandLineOf(c, direction));
            EXPECT_EQ(run.output, answerTo(c, direction));
            EXPECT_EQ(run.status, 1);
        }
    }
}

} // namespace
