// A drive medium with bad sectors: a FUSE file system that serves one image file and fails
// reads or writes of chosen 512-byte sectors with EIO, or loses every write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

struct BadSectorDisk {
    BadSectorDisk() = default;
    ~BadSectorDisk();  // unmounts and waits for the file system to end
    BadSectorDisk(const BadSectorDisk&) = delete;
    BadSectorDisk& operator=(const BadSectorDisk&) = delete;

    // Serves `backing` as `path` (mountDir/disk.img). A read that touches a sector of
    // badReads, or a write that touches one of badWrites, fails with EIO and moves nothing.
    // The file is opened with direct_io, so errors fall on exactly those sectors.
    // loseWritesAt "close" or "fsync": every write is reported done and thrown away, and only
    // the close of the file, or only fsync, fails with EIO.
    // Returns false (and says why in error) when the file system could not be mounted.
    bool start(const std::string& backing, const std::string& mountDir,
               const std::vector<uint64_t>& badReads, const std::vector<uint64_t>& badWrites,
               const std::string& loseWritesAt = "");

    std::string path;
    std::string error;
    std::string mountDir;
    pid_t pid = -1;
};
