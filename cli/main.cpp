// The main routine: argument count, the two argument fields, the console, the transfer's choice.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "console.h"
#include "transfer.h"

// Takes the two words into writable fields, since prepareTransfer later extends and upper-cases
// the image name in place. Their first characters alone set the direction, and with it which field
// is the name. Each refusal here ends in showUsage, which never returns, so the copy starts only
// after both checks.
static void copyArgument(char* field, const char* argument)
{
    size_t length = strlen(argument);
    // At most 79 characters fit, as the terminating zero needs the last byte.
    if (length >= ArgumentFieldSize) {
        printf("Parameter too long\n");
        showUsage();
    }
    memcpy(field, argument, length + 1);
}

static TransferType chooseTransfer(const char* sourceArg, const char* targetArg)
{
    // 0:80:2:18 with floppy gives DiskToImage; two disks or two names reach the refusal.
    if (isDigitChar(sourceArg[0]) && isLetterChar(targetArg[0]))
        return DiskToImage;
    if (isLetterChar(sourceArg[0]) && isDigitChar(targetArg[0]))
        return ImageToDisk;
    printf("Transfer type must be disk-image or image-disk\n");
    showUsage();
}

int main(int argc, char** argv)
{
    char sourceArg[ArgumentFieldSize];
    char targetArg[ArgumentFieldSize];

    if (argc != 3) {
        printf("Specify Source and Target parameters\n");
        showUsage();
    }
    copyArgument(sourceArg, argv[1]);
    copyArgument(targetArg, argv[2]);

    TransferType type = chooseTransfer(sourceArg, targetArg);
    char* imageName = type == DiskToImage ? targetArg : sourceArg;
    const char* diskArgument = type == DiskToImage ? sourceArg : targetArg;

    prepareTransfer(diskArgument, imageName);
    setUpConsole();
    runTransfer(type, imageName);
    return ExitDone;
}
