// What the program prints, as the tests expect it: the messages, a whole run's output, and
// comparisons of images and screens that say where the two first differ.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "zant.h"

// Inline, so that it is ready before the constants of any test file that builds on it.
inline const std::string usageText =
    "Usage: ZANT <Source> <Target>\n\n"
    "Source and Target must be either ...\n\n"
    "<Disk>:<Geometry>  - Where <Disk> is the BIOS disk number\n"
    "\t\t   - <Geometry> is the disk geometry in\n"
    "\t\t     <Tracks>:<Heads>:<Sector> format\n"
    "\t\t   - Examples  0:80:2:18, 1:40:2:9\n\n"
    "<Filename>         - File or path name of the disk image\n"
    "\t\t   - The filename should NOT start with a digit\n"
    "\t\t   - File extension of IMG will be assumed\n"
    "\t\t   - Examples  FLOPPY, FLOPPY.IMG\n\n"
    "You cannot have both Source and Target the same type of media.\n";

// The four numbers of a disk argument.
struct Disk {
    unsigned drive, tracks, heads, sectors;
};

Disk parseDisk(const std::string& text);
std::string diskArgument(const Disk& disk);  // drive:tracks:heads:sectors
size_t trackBytes(const Disk& disk);

// The two announcement lines and the prompt, as the operator sees them before pressing Enter.
std::string announcement(TransferType direction, const Disk& disk, const std::string& image);
std::string progressLine(unsigned track, unsigned head, unsigned status);
std::string completion(unsigned errors);

// A whole run's output and exit status when track t, head h answers status(t, h): a failed
// track's line stays on the screen, and the 18th failed track ends the run.
struct ExpectedRun {
    std::string output;
    int status;
};
ExpectedRun expectedRun(TransferType direction, const Disk& disk, const std::string& image,
                        const std::function<unsigned(unsigned, unsigned)>& status);

// Compares bytes without printing megabytes: says where the two first differ.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected);
// Compares screens: shows, in escaped text, where the two first differ.
::testing::AssertionResult sameScreen(const std::string& actual, const std::string& expected);
