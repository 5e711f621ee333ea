// The operator's confirmation before anything is touched.
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "transfer.h"

constexpr int EnterKey = 13;
constexpr char Prompt[] = "<Enter>";

void confirmStart()
{
    if (readKeyAtPrompt(Prompt) != EnterKey) {
        printf("\rCopy aborted\n");
        exit(ExitRefused);
    }
    printf("\r");
}
