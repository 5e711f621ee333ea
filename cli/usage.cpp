// The usage text shown after every refusal of the command line.
#include <cstdio>
#include <cstdlib>

#include "cli.h"

// Prints the syntax on standard output and ends the process with status 1, so a caller prints its
// own reason first.
void showUsage()
{
    printf("Usage: ZANT <Source> <Target>\n\n");
    printf("Source and Target must be either ...\n\n");
    printf("<Disk>:<Geometry>  - Where <Disk> is the BIOS disk number\n");
    printf("\t\t   - <Geometry> is the disk geometry in\n");
    printf("\t\t     <Tracks>:<Heads>:<Sector> format\n");
    printf("\t\t   - Examples  0:80:2:18, 1:40:2:9\n\n");
    printf("<Filename>         - File or path name of the disk image\n");
    // A leading digit makes chooseTransfer take the argument for a disk.
    printf("\t\t   - The filename should NOT start with a digit\n");
    printf("\t\t   - File extension of IMG will be assumed\n");
    printf("\t\t   - Examples  FLOPPY, FLOPPY.IMG\n\n");
    printf("You cannot have both Source and Target the same type of media.\n");
    // Callers such as chooseTransfer have no return after this call.
    exit(ExitRefused);
}
