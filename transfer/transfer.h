// The transfer engine: the one copy of a run, its confirmation, and the image file.
#pragma once

#include <cstdint>

#include "zant.h"

// Copies every track between the drive of diskSpec and the image file; returns after a
// complete or partial copy, ends the program on every failure.
void runTransfer(TransferType type, const char* imageName);

// Returns when the operator pressed Enter; any other key ends the program.
void confirmStart();

// The image file: track records of trackBuffer.size bytes, back to back, no header; a record
// is one cylinder under one head, the cylinders in order and within each its heads.
// Each returns the platform's handle of the open file, or ends the program.
int createImage(const char* imageName);
int openImage(const char* imageName);
// Writes the whole track record; false when the file did not take all of it.
bool writeTrackRecord(int image);
// Reads the next track record, zero-filled past the end of the file; bytes read, or -1.
int32_t readTrackRecord(int image);
