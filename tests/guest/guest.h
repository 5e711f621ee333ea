// A small QEMU guest with the Linux floppy driver: diskettes in its drives, the static program
// and the test's files in /work, the program run there, and /work brought back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zant_test.h"

// One drive on the guest's floppy controller.
struct GuestDrive {
    std::string image;          // the host file that is the diskette; empty for an empty drive
    std::string type = "144";   // QEMU's drive type: 144, 288 or 120
    bool writeProtected = false;
    long unwritableSector = -1; // a sector (from 0) that the controller fails to write
};

// One run of the program in the guest, in /work, with a clean environment.
struct GuestCommand {
    std::string name;  // its standard output comes back as NAME.out, its exit status as NAME.status
    std::vector<std::string> args;
    std::string input = "\r";                 // all of standard input
    std::map<std::string, std::string> env;   // variables set for this run
};

struct GuestResult {
    std::string output;
    int status = -1;  // -1 when the guest left no status
};

struct GuestRun {
    bool finished = false;  // the guest ran the commands and handed /work back
    std::string console;    // everything on the guest's serial console
    std::string work;       // the host folder that /work came back into
    std::map<std::string, GuestResult> results;
    std::string file(const std::string& name) const;  // a file the guest left in /work
};

// Why no guest can be started on this machine; empty when one can.
std::string guestUnavailable();

// Boots a guest with these drives (units 0 and 1), puts the files (name, bytes) into /work,
// runs the shell lines of setup there, then the commands in order, and powers off; waits for
// the guest a few minutes at most.
GuestRun runGuest(const TempDir& dir, const std::vector<GuestDrive>& drives,
                  const std::map<std::string, std::string>& files,
                  const std::vector<GuestCommand>& commands, const std::string& setup = "");
