// Console stand-ins: DOS character input without echo, and unbuffered output on a terminal.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "console.h"

namespace {

// confirmStart's prompt, which the program waits at.
const char PromptText[] = "<Enter>";
termios savedMode;
termios promptMode;
const int endingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int endingSignalCount = sizeof endingSignals / sizeof endingSignals[0];
struct sigaction previousEnding[endingSignalCount];
struct sigaction previousStop;

// The terminal is given back before a signal ends the program at the prompt.
void endAtPrompt(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// Ctrl-Z gives the shell a sane terminal; the prompt's mode returns when the program goes on,
// and the prompt is shown again below what the shell wrote meanwhile.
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
    tcsetattr(STDIN_FILENO, TCSANOW, &promptMode);
    if (isatty(STDOUT_FILENO)) {
        ssize_t shown = write(STDOUT_FILENO, PromptText, sizeof PromptText - 1);
        (void)shown;  // a screen that takes no prompt leaves nothing else to do
    }
    errno = savedErrno;
}

// A signal that the program was started with ignored (nohup, a script's trap) stays ignored.
void catchUnlessIgnored(int signal, void (*handler)(int), struct sigaction& previous)
{
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action{};
    action.sa_flags = SA_RESTART;
    action.sa_handler = handler;
    sigaction(signal, &action, nullptr);
}

void catchPromptSignals()
{
    for (int i = 0; i < endingSignalCount; ++i)
        catchUnlessIgnored(endingSignals[i], endAtPrompt, previousEnding[i]);
    catchUnlessIgnored(SIGTSTP, stopAtPrompt, previousStop);
}

// Each signal gets back the action it had before the prompt.
void releasePromptSignals()
{
    for (int i = 0; i < endingSignalCount; ++i)
        sigaction(endingSignals[i], &previousEnding[i], nullptr);
    sigaction(SIGTSTP, &previousStop, nullptr);
}

int readByte()
{
    unsigned char c;
    ssize_t got;
    do
        got = read(STDIN_FILENO, &c, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? c : -1;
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

} // namespace

// Runs before the image or any drive is opened: it is the first thing runTransfer does.
void setUpConsole()
{
    // Without /dev/null there is nowhere safe to say so; nothing has been touched yet.
    if (!holdStandardDescriptors())
        exit(1);
    if (isatty(STDOUT_FILENO))
        setvbuf(stdout, nullptr, _IONBF, 0);
}

// Non-canonical, no echo, no CR/NL translation (Enter gives 13); ISIG stays on.
int readKeyWithoutEcho()
{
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
