// Signals that would end the program on a failed write, turned into failures like any other.
#pragma once

#include <csignal>

// Ignored, a write past the file size limit (SIGXFSZ) stores what fits and then fails with EFBIG,
// and a write to a FIFO whose reader has gone (SIGPIPE) fails with EPIPE, instead of ending the
// program and losing its buffered output. False if the signal cannot be ignored.
inline bool failWritesInsteadOf(int signal)
{
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(signal, &ignore, nullptr) == 0;
}
