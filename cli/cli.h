// The command-line front end: usage text, argument fields, disk argument and image name.
#pragma once

#include "zant.h"

constexpr int ArgumentFieldSize = 80;

// Character classes of the command line, fixed and independent of any locale:
// codes 128 to 255 belong to none of them.
inline bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
inline bool isLetterChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isSpaceChar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

[[noreturn]] void showUsage();

// Reads drive:tracks:heads:sectors into disk; fields it does not reach are left alone.
void parseDiskSpec(const char* diskArgument, DiskSpec& disk);

// Appends ".IMG" when the name has no '.', then upper-cases a to z. Returns false, leaving
// the field unchanged, when the extension would not fit the field.
bool normaliseImageName(char* imageName);

// Fills diskSpec and trackBuffer from the two fields, or ends the program.
void prepareTransfer(const char* diskArgument, char* imageName);
