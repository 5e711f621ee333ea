// Console stand-ins: DOS character input without echo, and output that leaves as it is made.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <termios.h>
#include <unistd.h>

#include "console.h"

namespace {

// The prompt the program waits at, shown again after a stop.
const char* shownPrompt = "";
termios savedMode;
termios promptMode;
struct sigaction previousAction[NSIG];
bool replaced[NSIG];

// Every signal but those that by default stop or continue the program or are ignored.
bool endsByDefault(int signal)
{
    switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
        return false;
    default:
        return true;
    }
}

// Only the foreground may set the terminal: from the background that stops the program with
// SIGTTOU, and the shell holds the terminal in its own modes.
bool inForeground()
{
    pid_t group = tcgetpgrp(STDIN_FILENO);
    return group != -1 && group == getpgrp();
}

bool inPromptMode(const termios& mode)
{
    const tcflag_t input = ICRNL | INLCR | IGNCR, local = ICANON | ECHO;
    return (mode.c_iflag & input) == (promptMode.c_iflag & input) &&
           (mode.c_lflag & local) == (promptMode.c_lflag & local) &&
           mode.c_cc[VMIN] == promptMode.c_cc[VMIN] && mode.c_cc[VTIME] == promptMode.c_cc[VTIME];
}

// The terminal is given back before a signal ends the program at the prompt.
void endAtPrompt(int signal)
{
    if (inForeground())
        tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// Back in the foreground after a stop, whether by Ctrl-Z or by SIGSTOP, the shell has set its
// own modes: the prompt's are set again, and the prompt is shown below what the shell wrote.
void takeTerminalBack(bool showPrompt)
{
    termios mode;
    if (!inForeground() || tcgetattr(STDIN_FILENO, &mode) != 0 || inPromptMode(mode))
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &promptMode);
    if (showPrompt && isatty(STDOUT_FILENO)) {
        ssize_t shown = write(STDOUT_FILENO, shownPrompt, strlen(shownPrompt));
        (void)shown;  // a screen that takes no prompt leaves nothing else to do
    }
}

void continueAtPrompt(int)
{
    int savedErrno = errno;
    takeTerminalBack(true);
    errno = savedErrno;
}

// Ctrl-Z gives the shell a sane terminal. Where the stop does not happen (an orphaned process
// group ignores it), the prompt's mode is simply set again.
void stopAtPrompt(int)
{
    int savedErrno = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    struct sigaction handler;
    sigaction(SIGTSTP, &action, &handler);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &handler, nullptr);
    takeTerminalBack(false);
    errno = savedErrno;
}

// A signal that the program was started with ignored (nohup, a script's trap) stays ignored.
void catchUnlessIgnored(int signal, void (*handler)(int))
{
    struct sigaction& previous = previousAction[signal];
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action{};
    action.sa_flags = SA_RESTART;
    action.sa_handler = handler;
    replaced[signal] = sigaction(signal, &action, nullptr) == 0;
}

void catchPromptSignals()
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (endsByDefault(signal))
            catchUnlessIgnored(signal, endAtPrompt);
    catchUnlessIgnored(SIGTSTP, stopAtPrompt);
    catchUnlessIgnored(SIGCONT, continueAtPrompt);
}

// Each signal gets back the action it had before the prompt.
void releasePromptSignals()
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (replaced[signal]) {
            sigaction(signal, &previousAction[signal], nullptr);
            replaced[signal] = false;
        }
}

// A descriptor that another program left non-blocking is waited on, not taken for the end of
// input; its flags are the shell's as well, so they stay as they are.
bool waitForInput()
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    do
        ready = poll(&input, 1, -1);
    while (ready < 0 && errno == EINTR);
    return ready == 1;
}

int readByte()
{
    unsigned char c;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got == 1)
            return c;
        bool again = got < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                                                    waitForInput()));
        if (!again)
            return -1;
    }
}

// Started with a standard descriptor closed (zant ... >&-), the first file opened would take its
// number, and the progress text would be written into the image. Each closed one is held on
// /dev/null; open returns the lowest free number, which is the one being filled.
bool holdStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != fd) {
            if (null >= 0)
                close(null);
            return false;
        }
    }
    return true;
}

// Installed set-user-ID or set-group-ID, or given file capabilities, the program would open
// drives and images with rights its caller does not have, wherever the caller's variables and
// links point. The kernel marks every such start as secure execution (AT_SECURE); the ids are
// compared too, for a kernel that does not say.
bool startedWithOthersRights()
{
    return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid();
}

} // namespace

// No variable has been read and nothing opened before this: a process started with another
// user's rights ends here, before it can.
void setUpConsole()
{
    if (startedWithOthersRights()) {
        printf("zant must not be installed set-user-ID or set-group-ID\n");
        exit(ExitRefused);
    }
    // Without /dev/null there is nowhere safe to say so; nothing has been touched yet.
    if (!holdStandardDescriptors())
        exit(ExitRefused);
    // Each message leaves in one write as it is printed, wherever it goes: a log read through a
    // pipe (zant ... | tee log) or a file shows every track as it is done, not all at the end.
    setvbuf(stdout, nullptr, _IONBF, 0);
}

// Non-canonical, no echo, no CR/NL translation (Enter gives 13); ISIG stays on.
int readKeyAtPrompt(const char* prompt)
{
    printf("%s", prompt);
    fflush(stdout);
    shownPrompt = prompt;
    if (tcgetattr(STDIN_FILENO, &savedMode) != 0)
        return readByte();

    promptMode = savedMode;
    promptMode.c_lflag &= tcflag_t(~(ICANON | ECHO));
    promptMode.c_iflag &= tcflag_t(~(ICRNL | INLCR | IGNCR));
    promptMode.c_cc[VMIN] = 1;
    promptMode.c_cc[VTIME] = 0;

    catchPromptSignals();
    if (tcsetattr(STDIN_FILENO, TCSANOW, &promptMode) != 0) {
        releasePromptSignals();
        return -1;
    }
    int key = readByte();
    // The first byte decides; the rest of a key that sends several (an arrow key sends ESC [ A)
    // must not reach the shell after the program.
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    releasePromptSignals();
    return key;
}
