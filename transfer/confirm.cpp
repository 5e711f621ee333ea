// The operator's confirmation before anything is touched.
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "transfer.h"

constexpr int EnterKey = 13;
constexpr char Prompt[] = "<Enter>";

void confirmStart()
{
    printf("%s", Prompt);
    fflush(stdout);
    if (readKeyWithoutEcho(Prompt) != EnterKey) {
        printf("\rCopy aborted\n");
        exit(1);
    }
    printf("\r");
}
