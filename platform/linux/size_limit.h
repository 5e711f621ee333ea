// Writes past the file size limit (ulimit -f) fail like writes to a full disk.
#pragma once

#include <csignal>

// By default such a write ends the program with SIGXFSZ, losing its buffered output; ignored,
// the write stores what fits and then fails with EFBIG. False if the signal cannot be ignored.
inline bool failWritesPastSizeLimit()
{
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}
