// Test support: one medium under several names, a disk file with two partitions, a loop device
// over it with its partitions, and a second loop device over a range of the file.
#pragma once

#include <cstdint>
#include <string>

#include "expected_output.h"
#include "zant_test.h"

// A disk file of 1024 sectors with two partitions of 360 (20:2:9) each; the range holds the
// second half of the first partition and the first half of the second.
constexpr uint32_t DiskSectors = 1024, FirstStart = 64, SecondStart = 424, PartSectors = 360;
extern const Disk wholeDisk, partitionDisk;

enum MediumName { TheDiskFile, TheDisk, FirstPartition, SecondPartition, OverlappingRange };

struct PartitionedDisk {
    std::string file;
    LoopDevice disk, range;
    // The file made in dir with bytes of that seed and the loop devices set up; false where
    // they could not be.
    bool attach(const TempDir& dir, uint32_t seed);
    std::string path(MediumName name) const;
    // The disk argument's geometry for the name, and the drive's geometry variable.
    static const Disk& geometry(MediumName name);
    static std::string driveFor(MediumName name);
};
