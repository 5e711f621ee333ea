// Image names DOS keeps as written: 8.3 parts, no wildcards.
#include "short_names.h"

static bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The part from `part` up to the next separator or the end; `end` is left there.
static bool isShortPart(const char* part, const char*& end)
{
    int before = 0, after = 0, dots = 0;
    for (end = part; *end && !isSeparator(*end); ++end) {
        if (*end == '*' || *end == '?')
            return false;
        if (*end == '.')
            ++dots;
        else if (dots == 0)
            ++before;
        else
            ++after;
    }
    int length = int(end - part);
    if (dots == length)
        return length == 1 || length == 2;
    return before >= 1 && before <= 8 && dots <= 1 && after <= 3;
}

bool isShortPathName(const char* name)
{
    const char* part = name;
    if (part[0] != '\0' && part[1] == ':')
        part += 2;
    if (isSeparator(*part))
        ++part;
    for (;;) {
        const char* end;
        if (!isShortPart(part, end))
            return false;
        if (*end == '\0')
            return true;
        part = end + 1;
    }
}
