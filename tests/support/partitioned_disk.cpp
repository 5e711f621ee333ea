// Test support: a partitioned disk file and the loop devices that give it several names.
#include "partitioned_disk.h"

// Lays out one 1024-sector file with two adjacent 360-sector partitions and maps each name to its
// path, geometry and drive variable. The device paths mean something only after attach has
// returned true.
const Disk wholeDisk{0, 64, 2, 8}, partitionDisk{0, 20, 2, 9};

bool PartitionedDisk::attach(const TempDir& dir, uint32_t seed)
{
    file = dir / "disk.bin";
    writeFile(file, patternBytes(DiskSectors * 512, seed));
    writePartitionTable(file, {{FirstStart, PartSectors}, {SecondStart, PartSectors}});
    // The range starts at sector 64 + 180 = 244 and ends at 603, sharing 180 sectors with each
    // partition.
    return disk.attachPartitioned(file) &&
           range.attach(file, false,
                        "-o " + std::to_string((FirstStart + PartSectors / 2) * 512) +
                            " --sizelimit " + std::to_string(PartSectors * 512));
}

std::string PartitionedDisk::path(MediumName name) const
{
    switch (name) {
    case TheDiskFile: return file;
    case TheDisk: return disk.device;
    case FirstPartition: return disk.device + "p1";
    case SecondPartition: return disk.device + "p2";
    case OverlappingRange: return range.device;
    }
    return "";
}

const Disk& PartitionedDisk::geometry(MediumName name)
{
    return name == TheDiskFile || name == TheDisk ? wholeDisk : partitionDisk;
}

std::string PartitionedDisk::driveFor(MediumName name)
{
    // Cuts the drive digit and its colon: 0:20:2:9 becomes 20:2:9.
    return diskArgument(geometry(name)).substr(2);
}
