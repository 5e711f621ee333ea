// Test support: ZANT.COM run under DOSBox, headless, each run in a scratch folder of its own, on
// drives whose answers the tests model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "expected_output.h"
#include "zant_test.h"

// Skips a case, saying why, where ZANT.COM or our own DOS programs cannot run here.
#define REQUIRE_DOS() ZANT_REQUIRE(dosMissing().empty(), dosMissing())
#define REQUIRE_HOOK() ZANT_REQUIRE(hookMissing().empty(), hookMissing())

// A BIOS drive backed by a host file: a diskette (drive 0 or 1) whose geometry DOSBox takes from
// the file's size, or the hard disk 80h with the geometry given. DOSBox serves a mounted drive
// without ever failing (reads past its end return stale data, writes extend the file), and a
// hard disk file of 2,880 KB or less not at all: every request to it fails with FFh.
struct DosDisk {
    unsigned drive;
    std::string image;
    unsigned cylinders = 0, heads = 0, sectors = 0;  // the hard disk's
};

// A host folder as a DOS drive, beside C:.
struct DosFolder {
    char letter;
    std::string path;
};

struct DosMachine {
    std::vector<DosDisk> disks;
    std::vector<DosFolder> folders;
    std::optional<std::string> hook;    // HOOK13.COM's command line; no hook when unset
    std::optional<std::string> hook21;  // HOOK21.COM's, the same way
    // Keys typed ahead at the console (KEYS.COM's command line); when set, standard input is
    // the console instead of the input file.
    std::optional<std::string> keys;
    bool dirtyMemory = false;  // DIRTY.COM fills the memory the program will get, first
    // WITHOUT.COM starts the program with these standard handles closed ("1": standard output).
    std::optional<std::string> closedHandles;
    // The program runs so many times in a row, each run's output after the one before; the
    // status is the last run's.
    unsigned runs = 1;
    int timeoutSeconds = 60;
};

struct DosRun {
    std::string output;   // ZANT.COM's standard output, byte for byte as DOS wrote it
    int status = -1;      // its exit status; -1 when none was recorded
    std::string problem;  // why no status was recorded: a time-out, the hook, DOSBox's own words
};

// The scratch folder of one machine: C: is its folder C, DOSBox's HOME is its folder home.
struct DosScratch {
    DosScratch();
    TempDir dir;
    std::string c(const std::string& name = "") const;  // a host path on C:
};

// Runs ZANT.COM with these arguments from C:\, standard input redirected from a file holding
// input, standard output to a file. The machine's disks and folders are mounted first and the
// hook, if any, loaded before the program.
DosRun runZantCom(const DosScratch& scratch, const DosMachine& machine,
                  const std::vector<std::string>& args, const std::string& input = "\r");

// The same for another program, copied to C: under its host file's name.
DosRun runDosProgram(const DosScratch& scratch, const DosMachine& machine,
                     const std::string& program, const std::vector<std::string>& args,
                     const std::string& input);

// The same program run once for each list of arguments, one after another in one DOSBox boot
// (the machine set up once, before the first): each run's output and status of its own.
std::vector<DosRun> runDosProgramEach(const DosScratch& scratch, const DosMachine& machine,
                                      const std::string& program,
                                      const std::vector<std::vector<std::string>>& argsEach,
                                      const std::string& input);

// PROBE13.COM, which prints the statuses of a fixed list of requests, and HOOK13.COM, the
// interrupt 13h hook (tests/fixtures).
std::string probe13();
std::string hook13();
// KEYS.COM, which types keys ahead at the console.
std::string keysProgram();

// Why ZANT.COM cannot run under DOSBox here, or empty when it can.
std::string dosMissing();
// Why our own test programs (the interrupt 13h and 21h hooks, the probe, KEYS.COM, DIRTY.COM,
// WITHOUT.COM) cannot run under DOSBox here, or empty when they can.
std::string hookMissing();

// STATUS.BAT, which records the exit status of the program run just before it: `call
// STATUS.BAT FILE` writes it into FILE as a decimal number. DOSBox's shell has no %errorlevel%,
// and "if errorlevel N" holds for N and above, so it finds the status in eight such tests, and
// FreeDOS's shell, which reads a batch file anew for every line it runs, is not slowed by the
// 256 lines of a chain.
std::string statusBatch();

// A DOS command line: the program, then each argument after a blank.
std::string dosCommandLine(const std::string& program, const std::vector<std::string>& args);

// A text as DOS writes it: every "\n" as carriage return and line feed.
std::string dosText(const std::string& text);

// --- the drives DOSBox serves, and what the hook makes of their requests -------------------

// A medium as DOSBox serves it: a request for sectors 1 to count of (cylinder, head) covers
// the file's sectors from (cylinder x heads + head) x sectors on, however large count is.
struct Medium {
    const char* name;
    Disk geometry;
    bool hardDisk;
    size_t bytes() const { return diskBytes(geometry); }
};

extern const Medium diskette144;  // 1.44 MB
extern const Medium diskette360;  // 360 KB
extern const Medium diskette288;  // 2.88 MB
// More than 256 cylinders, so cylinder numbers need the two bits in CL.
extern const Medium hardDisk;
// DOSBox serves an image of 2,880 KB or less only as a diskette: as 80h every request fails.
extern const Medium hardDisk63;

// The medium in the host file at path, mounted as that BIOS drive.
DosDisk mounted(const Medium& medium, unsigned drive, const std::string& path);

// A machine whose drive 0 is a diskette of these bytes, kept in the scratch folder as
// medium.img.
DosMachine withDiskette(const DosScratch& machine, const std::string& bytes);

// Sector contents that tell every sector apart, with the bytes a text stream would change
// (carriage return, line feed, end of file) near the start of each.
std::string mediumBytes(size_t size, uint32_t seed);

// One rule of the hook's command line: service:drive:cylinder:head[:sector]=status,
// hexadecimal, * any; a rule without a sector fails the whole track.
struct Rule {
    int service, drive, cylinder, head, sector;
    unsigned status;
};

std::vector<Rule> parseRules(const std::string& line);

// What DOSBox's drive answers through the hook. A read that fails is read again sector by
// sector: every sector the rules let through is in the record, the others are zero, and the
// track's status is that of its first bad sector. (Sector rules here fail with statuses after
// which the program reads sector by sector.) A write fails whole, leaving the medium as it was,
// or lands whole.
DriveAnswers dosboxDrive(const Medium& m, const Disk& d, TransferType direction,
                         const std::vector<Rule>& rules = {});
