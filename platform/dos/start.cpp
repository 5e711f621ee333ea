// The C++ entry of ZANT.COM: the arguments from the command tail, then main.
#include <cstdint>
#include <cstdlib>

#include "dos.h"

// The program segment prefix's command tail: a length byte, then the text, ended by a
// carriage return. DOS keeps at most 126 characters of it.
extern "C" unsigned char _command_tail[];

namespace {

constexpr int TailCapacity = 126;
// Every word takes at least one character and one blank; argv[0] and the null come on top.
constexpr int MaxArguments = TailCapacity / 2 + 1;

char tailCopy[TailCapacity + 1];
char programName[] = "ZANT";
char* arguments[MaxArguments + 1];

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the tail at blanks and tabs into zero-terminated words after the program name.
int splitCommandTail()
{
    int length = _command_tail[0] < TailCapacity ? _command_tail[0] : TailCapacity;
    for (int i = 0; i < length && _command_tail[1 + i] != '\r'; ++i)
        tailCopy[i] = char(_command_tail[1 + i]);
    int argc = 0;
    arguments[argc++] = programName;
    for (char* p = tailCopy; *p;) {
        while (isBlank(*p))
            *p++ = '\0';
        if (*p == '\0')
            break;
        arguments[argc++] = p;
        while (*p && !isBlank(*p))
            ++p;
    }
    return argc;
}

} // namespace

extern "C" [[noreturn]] void zantStart()
{
    int argc = splitCommandTail();
    // Given back by exit, and by DOS itself when Ctrl-C ends the program: DOS sets interrupt
    // 24h from the program segment prefix (offset 12h) at every end of a program.
    dosFailCriticalErrors();
    exit(main(argc, arguments));
}
