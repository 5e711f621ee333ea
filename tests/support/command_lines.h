// Command lines and the program's answer to each, before it touches a drive or a file: one table
// for the disk argument's grammar, one for the argument count, the transfer's choice and the
// lengths. The command line's unit tests, the Linux program's and ZANT.COM's under DOS all take
// their cases from here, ZANT.COM the rows marked for it.
#pragma once

#include <string>
#include <vector>

#include "expected_output.h"

// What the program does with a disk argument beside an image name: it announces the disk and
// waits for the operator's key, it refuses the geometry, or it cannot have the track's memory,
// whose 16-bit size comes to 0.
enum class DiskAnswer { Announced, Refused, NoMemory };

struct DiskArgumentCase {
    std::string argument;
    Disk stored;  // the fields as read; a field the reading does not reach stays 0
    DiskAnswer answer;
    bool underDos;
};

extern const std::vector<DiskArgumentCase> diskArgumentCases;

// The command line that gives the argument beside the image FLOPPY, and what the program then
// prints when the operator gives no key.
std::vector<std::string> commandLineOf(const DiskArgumentCase& c, TransferType direction);
std::string answerTo(const DiskArgumentCase& c, TransferType direction);

// A command line and all the program prints for it when the operator gives no key: a refusal,
// or the announcement and Copy aborted.
struct CommandLineCase {
    const char* what;
    std::vector<std::string> args;
    std::string output;
    bool underDos;
};

extern const std::vector<CommandLineCase> commandLineCases;
