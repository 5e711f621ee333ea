// The operator's confirmation before anything is touched.
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "transfer.h"

constexpr int EnterKey = 13;

void confirmStart()
{
    printf("<Enter>");
    fflush(stdout);
    if (readKeyWithoutEcho() != EnterKey) {
        printf("\rCopy aborted\n");
        exit(1);
    }
    printf("\r");
}
