// Placeholder until the bad-sector file system lands.
#include "bad_sector_disk.h"

BadSectorDisk::~BadSectorDisk() {}

bool BadSectorDisk::start(const std::string&, const std::string&, const std::vector<uint64_t>&,
                          const std::vector<uint64_t>&)
{
    error = "the bad-sector file system is not built yet";
    return false;
}
