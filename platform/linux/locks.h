// The locks a run holds on the regular files it reads and writes, so that runs side by side
// never write what another reads or writes.
#pragma once

#include "extent.h"

// Open file description locks over the whole file, held until the descriptor is closed, which
// is at the end of the run. Another run's probe of a file (mediumInUse) sees either kind.

// Locks the file for writing, so that a second run that reads or writes it is refused; false
// with errno EAGAIN or EACCES while another run holds a lock of either kind on it.
bool lockForWriting(int fd);

// Locks the file for reading, a lock that other readers share, so that a run that would write
// it meanwhile is refused. Where another run is writing the file already, reading it is still
// allowed: no lock is had then, and none is waited for.
void lockForReading(int fd);

// Gives up the lock the descriptor holds, of either kind.
void unlockFile(int fd);

// Whether another open file description holds a lock on some of the extent's bytes of a file.
// Asked through fd where the medium is that file itself, since the lock fd holds is no other
// run's; else through the name the loop device that serves the file gives, checked to lead to
// that very file. True where that cannot be asked.
bool lockedByAnother(const MediumExtent& extent, int fd);
