// Test support: FreeDOS booted on a real PC BIOS (QEMU's SeaBIOS, or the Bochs BIOS) from a
// diskette in A:, a FAT hard disk as C: holding ZANT.COM and the test's files, and a batch file
// of runs whose outputs and exit statuses are read back from C: with mtools.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dosbox.h"
#include "expected_output.h"
#include "zant_test.h"

// Skips a case, saying why, where FreeDOS cannot be booted on that BIOS here.
#define REQUIRE_PC(bios)                                                                         \
    do {                                                                                         \
        std::string why = pcMissing(bios);                                                       \
        ZANT_REQUIRE(why.empty(), why);                                                          \
    } while (0)

enum class PcBios { SeaBios, Bochs };

// A diskette drive and the diskette in it.
struct PcDiskette {
    std::string image;        // the host file that is the diskette; empty for an empty drive
    std::string type = "144"; // the drive: 144, 288 or 120 (1.44 MB, 2.88 MB, 1.2 MB)
    bool writeProtected = false;
};

// Keys pressed together, by QEMU's names ("i", "ctrl" and "c"), at a text on the screen.
struct PcTyping {
    std::string shown;
    std::vector<std::string> keys;
};

struct PcMachine {
    PcBios bios = PcBios::SeaBios;
    // A:, a copy of this boot diskette (the FreeDOS one when empty) whose AUTOEXEC.BAT starts
    // the test's batch file on C:; its own AUTOEXEC.BAT runs first when appendToAutoexec.
    std::string bootDiskette;
    bool appendToAutoexec = false;
    PcDiskette b;
    // A raw hard disk besides C:, BIOS drive 80h (C: is then 81h) or 81h; none when empty.
    std::string hardDisk;
    unsigned hardDiskNumber = 0x81;
    std::map<std::string, std::string> files;  // more files on C:, by name
    int timeoutSeconds = 300;
    // No drive B: at all: DOS then has A: and B: answer for the one diskette drive (QEMU only).
    bool oneDisketteDrive = false;
    // Keys typed whenever the screen shows a text once more than before (QEMU only).
    std::vector<PcTyping> typing;
};


// One line of the batch file. A run (a name given) has its standard input from NAME.IN and
// its standard output in NAME.OUT, and its exit status is recorded; a change of diskette
// stops the batch file while the host puts another diskette (or none) into a drive. The
// host's actions, the changes and the keys pressed, are numbered in order from 0; one that
// HOOK13 asks for in the middle of a run (its answer Hn) has no line of its own.
struct PcStep {
    std::string line;
    std::string name;
    std::string input;
    int changeUnit = -1;
    std::string changeImage;
    std::vector<std::string> keys;  // pressed together, instead of a change
    bool askedByHook = false;
};

// ZANT.COM from C: (or another copy of it, such as A:\ZANT.COM) with these arguments.
PcStep zantStep(const std::string& name, const std::vector<std::string>& args,
                const std::string& input = "\r", const std::string& program = "ZANT");
// A command line as it stands.
PcStep commandStep(const std::string& line);
// The diskette in drive unit (0 for A:, 1 for B:) taken out and image put in; none when empty.
PcStep changeStep(unsigned unit, const std::string& image);
// The same change, or keys pressed together (QEMU's names), when HOOK13 asks for it.
PcStep hookChangeStep(unsigned unit, const std::string& image);
PcStep hookKeysStep(const std::vector<std::string>& keys);

struct PcResult {
    std::string output;
    int status = -1;  // -1 when none was recorded
};

struct PcRun {
    bool finished = false;  // the batch file ran to its end and the machine powered off
    std::string problem;    // why not: the time-out and the screen then, the emulator's words
    std::map<std::string, PcResult> results;
    std::string folder;                                  // C:'s files, copied out
    std::string file(const std::string& name) const;     // one of them, by its DOS name
    std::string bootDiskette;                            // the host file that was A:
    std::map<std::string, unsigned> typed;               // how often each typing's text came, by the text
    std::string bootDisketteAtStart;                     // a copy of it as the machine started
};

// A FAT16 hard disk of so many cylinders of 16 heads and 63 sectors, as C: is made: one
// primary partition, active, from sector FatPartitionStart to its end, holding the folder's
// files. False, with the tools' words in failure, when it cannot be made.
constexpr unsigned FatPartitionStart = 63;
bool makeFatHardDisk(const std::string& image, unsigned cylinders, const std::string& folder,
                     std::string& failure);
// Its partition, as mtools names it (image@@offset).
std::string fatPartition(const std::string& image);

// The FreeDOS boot diskette that A: is a copy of unless the machine names another.
std::string freedosDiskette();

// Why FreeDOS cannot be booted on this BIOS here, with what would supply it; empty when it can.
std::string pcMissing(PcBios bios = PcBios::SeaBios);

// Boots the machine in a scratch folder of dir's, runs the steps in order, powers off.
PcRun runPc(const TempDir& dir, const PcMachine& machine, const std::vector<PcStep>& steps);

#define ASSERT_FINISHED(run) ASSERT_TRUE((run).finished) << (run).problem

// --- what the tests on a real BIOS share ----------------------------------------------------

// The statuses SeaBIOS gives where the Linux program's stand-in gives its own.
constexpr unsigned SeaBiosOutOfRange = 0x01;  // a cylinder or head past the drive, no such drive
constexpr unsigned SeaBiosNoDiskette = 0x20;

// One transfer of a run: its DOS name is also its image's, NAME.IMG on C:.
struct Transfer {
    std::string name;
    TransferType direction;
    Disk disk;
    std::string program = "ZANT";  // the copy of ZANT.COM it runs
};

std::string imageName(const Transfer& t);
PcStep step(const Transfer& t);

// The Linux program's run of the same transfer: its drive a copy of the medium as it was
// before, its image (for a write) a copy of the one written. Leaves the image it read, or the
// medium it wrote.
struct LinuxTransfer {
    ZantRun run;
    std::string image;
    std::string medium;
};

LinuxTransfer onLinux(const TempDir& dir, const Transfer& t, const std::string& medium,
                      const std::string& image = "");

// The run printed, as DOS text, and returned what the Linux program did; a read left the same
// image.
void expectLikeLinux(const PcRun& run, const Transfer& t, const LinuxTransfer& linux);

// The run of that name printed the expected output, as DOS text, and returned its status.
void expectRun(const PcRun& run, const std::string& name, const ExpectedRun& expected);

// What SeaBIOS answers for a diskette of this geometry: a cylinder or head past the diskette's is
// out of its range; asked for more sectors than a track has, the emulated controller goes on
// into the next head and cylinder, so a record holds the sectors that follow its track's first
// on the diskette, as far as the diskette goes.
DriveAnswers seaBiosDiskette(const Disk& geometry, const Disk& asked);

// A run whose image is on a diskette: the image argument as typed, the name the run shows.
struct ImageOnDiskette {
    std::string name;
    TransferType direction;
    Disk disk;
    std::string image;
};

std::string shownName(const ImageOnDiskette& t);
PcStep step(const ImageOnDiskette& t);
// The run went through, every track read or written.
void expectClean(const PcRun& run, const ImageOnDiskette& t);

// A file of the FAT diskette in a host file, read with mtools; empty when it has none.
std::string disketteFile(const std::string& image, const std::string& name);
// fsck.fat finds nothing to mend on the diskette.
::testing::AssertionResult cleanFatDiskette(const std::string& image);
// What fsck.fat finds on the diskette, without its first line and its count of files: the
// FreeDOS boot diskette has a finding of its own from the start (its label is in the root
// folder only), and must have no other afterwards.
std::string fatFindings(const std::string& image);

// A 1.44 MB FAT diskette, the file name in dir, holding these files, made with mkfs.fat and
// mtools.
std::string fatDiskette(const TempDir& dir, const std::string& name,
                        const std::map<std::string, std::string>& files);
// A FAT hard disk of 20 cylinders (10 MB) holding these files, for BIOS drive 81h, which
// FreeDOS then calls D:.
std::string fatHardDisk(const TempDir& dir, const std::string& name,
                        const std::map<std::string, std::string>& files);
// Its partition in a file of its own, for fsck.fat.
::testing::AssertionResult cleanFatPartition(const std::string& image);

// DOS's critical-error prompt, as FreeDOS shows it, answered with the key as a user might.
extern const char* const CriticalErrorPrompt;
PcTyping answerAtPrompt(const char* key);
