// Test support: ZANT.COM run under DOSBox, headless, each run in a scratch folder of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zant_test.h"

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
