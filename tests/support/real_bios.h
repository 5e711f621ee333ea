// Test support: FreeDOS booted on a real PC BIOS (QEMU's SeaBIOS, or the Bochs BIOS) from a
// diskette in A:, a FAT hard disk as C: holding ZANT.COM and the test's files, and a batch file
// of runs whose outputs and exit statuses are read back from C: with mtools.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zant_test.h"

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
