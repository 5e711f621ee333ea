// The confirmation prompt on a real terminal: a tmux pane per test, read back from its screen.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "zant_test.h"

namespace {

// One tmux server of its own, its socket in the test's folder, so tests running side by side
// never see each other's panes and nothing is left behind.
struct Tmux {
    std::string socket;

    explicit Tmux(const TempDir& dir) : socket(dir / "tmux.socket") {}
    ~Tmux() { tmux("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    int tmux(const std::string& arguments, std::string* output = nullptr) const
    {
        return runShell("tmux -S " + shellQuoted(socket) + " -f /dev/null " + arguments + " 2>/dev/null", output);
    }
    // tmux runs the command with the user's login shell, which may be dash: exec'd, so no shell
    // of the user's stands between the pane and the command, to die of the signal keys.
    bool start(const std::string& command) const
    {
        return tmux("new-session -d -x 120 -y 40 " + shellQuoted("exec " + command)) == 0;
    }
    void keys(const std::string& names) const { tmux("send-keys " + names); }
    void type(const std::string& text) const { tmux("send-keys -l " + shellQuoted(text)); }

    std::vector<std::string> lines() const
    {
        std::string text;
        tmux("capture-pane -p", &text);
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        while (!result.empty() && result.back().empty())
            result.pop_back();
        return result;
    }
    std::string screen() const
    {
        std::string text;
        for (const auto& line : lines())
            text += line + "\n";
        return text;
    }

    // The pane's terminal settings as stty shows them, one word per flag.
    std::string paneModes() const
    {
        std::string tty, modes;
        tmux("display -p '#{pane_tty}'", &tty);
        tty = tty.substr(0, tty.find('\n'));
        if (tty.empty() || runShell("stty -a -F " + shellQuoted(tty) + " 2>/dev/null", &modes) != 0)
            return "";
        for (char& c : modes)
            if (c == '\n' || c == ';')
                c = ' ';
        return " " + modes + " ";
    }

    // Polls with a bounded wait; true once the condition holds.
    template <typename Condition>
    bool waitUntil(Condition condition, int milliseconds = 5000) const
    {
        for (int waited = 0; waited < milliseconds; waited += 20) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }
    bool waitForText(const std::string& text) const
    {
        return waitUntil([&] { return screen().find(text) != std::string::npos; });
    }
    // The prompt is up once the terminal is out of canonical mode, not merely once
    // "<Enter>" shows: keys sent earlier would meet the shell's settings.
    bool waitForPrompt() const
    {
        return waitForText("<Enter>") &&
               waitUntil([&] { return paneModes().find(" -icanon ") != std::string::npos; });
    }
};

bool haveTmux() { return haveTool("tmux") && haveTool("stty"); }

#define REQUIRE_TMUX() ZANT_REQUIRE(haveTmux(), "tmux and stty are needed for a real terminal")

// The settings that matter for the operator's shell, as the pane's shell sees them afterwards.
const char modesLine[] =
    "echo \"modes=$(stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e icanon -e icrnl -e isig "
    "| tr '\\n' ' ')\"\n";

// The program as a shell line runs it, in the folder of the test: it leaves its process id in
// zant.pid, so that a test can signal it. A launcher runs first and starts it.
std::string zantCommand(const std::string& arguments, const std::string& launcher = "")
{
    return launcher + "sh -c 'echo $$ >zant.pid; exec \"$0\" \"$@\"' " + shellQuoted(ZANT_BINARY) +
           " " + arguments;
}

pid_t zantPid(const TempDir& dir)
{
    return pid_t(atoi(readFile(dir / "zant.pid").c_str()));
}

// A copy of a small drive into FLOPPY.IMG, then its exit status and the terminal's settings.
// The shell catches the signal keys itself, so only the program dies of them.
std::string transferScript(const TempDir& dir, const std::string& beforeCopy = "",
                           const std::string& launcher = "")
{
    writeFile(dir / "drive.bin", patternBytes(36 * 512, 21));
    return "ulimit -c 0\ncd " + shellQuoted(dir.path) + "\nexport " +
           driveAssignments(0, {dir / "drive.bin", "2:2:9"}) + "\ntrap : INT QUIT\n" +
           beforeCopy + zantCommand("0:2:2:9 FLOPPY", launcher) + "\necho \"status=$?\"\n" +
           modesLine + "exec sleep 600\n";
}

// An interactive bash with job control in the pane, at its prompt "$ ".
bool startBash(const Tmux& tmux)
{
    return tmux.start("env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i") &&
           tmux.waitUntil([&] {
               std::vector<std::string> lines = tmux.lines();
               return !lines.empty() && lines.back() == "$";
           });
}

// The drive of the copy typed at bash's prompt, as bash shows the job again at fg.
const DriveFile typedDrive{"drive.bin", "2:2:9"};

// Types the copy of a small drive into FLOPPY.IMG at bash's prompt; true once its prompt is up.
bool typeCopy(const Tmux& tmux, const TempDir& dir)
{
    writeFile(dir / "drive.bin", patternBytes(36 * 512, 22));
    tmux.type("cd " + shellQuoted(dir.path) + " && " + driveAssignments(0, typedDrive) + " " +
              zantCommand("0:2:2:9 FLOPPY"));
    tmux.keys("Enter");
    return tmux.waitForPrompt();
}

// The line that modesLine printed last.
std::string modesShown(const Tmux& tmux)
{
    std::string modes;
    for (const auto& line : tmux.lines())
        if (line.rfind("modes=", 0) == 0)
            modes = line;
    return modes;
}

bool startScript(const Tmux& tmux, const TempDir& dir, const std::string& script)
{
    writeFile(dir / "run.sh", script);
    return tmux.start("sh " + shellQuoted(dir / "run.sh"));
}

bool saneModes(const std::string& line)
{
    std::string words = " " + line.substr(line.find('=') + 1) + " ";
    for (const char* flag : {" echo ", " icanon ", " icrnl ", " isig "})
        if (words.find(flag) == std::string::npos)
            return false;
    return true;
}

// A text of the program as the terminal's lines show it: each carriage return goes back to the
// start of its line, and what follows writes over what was there.
std::vector<std::string> screenLines(const std::string& text)
{
    std::vector<std::string> lines{""};
    size_t column = 0;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back("");
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

// The copy of transferScript's drive into FLOPPY.IMG: all of it, or aborted at the prompt.
const Disk transferDisk{0, 2, 2, 9};
const std::vector<std::string> copiedLines =
    screenLines(expectedRun(DiskToImage, transferDisk, "FLOPPY.IMG", allGood).output);
const std::vector<std::string> abortedLines =
    screenLines(announcement(DiskToImage, transferDisk, "FLOPPY.IMG") + copyAborted);

// Starts the script in the pane; true once the program's prompt is up.
bool startAtPrompt(const Tmux& tmux, const TempDir& dir, const std::string& script)
{
    return startScript(tmux, dir, script) && tmux.waitForPrompt();
}

// --- keys at the prompt ---------------------------------------------------------------------

struct KeyCase {
    const char* what;
    const char* keys;  // as tmux send-keys names them
    bool goesOn;
};

const KeyCase keyCases[] = {
    {"Enter", "Enter", true},    {"CtrlM", "C-m", true},   {"CtrlJ", "C-j", false},
    {"Escape", "Escape", false}, {"Space", "Space", false}, {"Y", "y", false},
};

class PromptKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PromptKey, EnterGoesOnAndAnyOtherKeyAbortsOnThePromptsLine)
{
    const KeyCase& c = GetParam();
    REQUIRE_TMUX();
    TempDir dir;
    Tmux tmux(dir);
    ASSERT_TRUE(startAtPrompt(tmux, dir, transferScript(dir))) << tmux.screen();
    std::string modes = tmux.paneModes();
    for (const char* flag : {" -echo ", " -icanon ", " -icrnl ", " isig "})
        EXPECT_NE(modes.find(flag), std::string::npos) << "at the prompt:" << flag;

    tmux.keys(c.keys);
    ASSERT_TRUE(tmux.waitForText("modes=")) << tmux.screen();
    std::vector<std::string> lines = tmux.lines();
    const std::vector<std::string>& shown = c.goesOn ? copiedLines : abortedLines;
    ASSERT_EQ(lines.size(), shown.size() + 2) << tmux.screen();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + long(shown.size())), shown);
    if (c.goesOn) {
        EXPECT_EQ(lines[4], "status=0");
        EXPECT_EQ(readFile(dir / "FLOPPY.IMG"), readFile(dir / "drive.bin"));
    } else {
        EXPECT_EQ(lines[3], "status=1");
        EXPECT_FALSE(fileExists(dir / "FLOPPY.IMG"));
    }
    EXPECT_TRUE(saneModes(lines.back())) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Keys, PromptKey, ::testing::ValuesIn(keyCases), ByWhat());

// A key that sends several bytes is one key: its first byte decides, and the rest is not left
// in the terminal for the shell to read after "Copy aborted". The script reads whatever is left
// once the program has ended, waiting half a second for it.
struct MultiByteKey {
    const char* what;
    const char* keys;  // as tmux send-keys names them
};

const MultiByteKey multiByteKeys[] = {
    {"Up", "Up"}, {"F5", "F5"}, {"Delete", "DC"}, {"AltX", "M-x"},
};

class PromptMultiByteKey : public ::testing::TestWithParam<MultiByteKey> {};

TEST_P(PromptMultiByteKey, AbortsAndLeavesNothingForTheShell)
{
    const MultiByteKey& c = GetParam();
    ZANT_REQUIRE(haveTmux() && haveTool("od") && haveTool("dd"),
                 "tmux, stty, dd and od are needed for a real terminal");
    TempDir dir;
    Tmux tmux(dir);
    writeFile(dir / "drive.bin", patternBytes(36 * 512, 24));
    ASSERT_TRUE(startScript(tmux, dir,
                            "cd " + shellQuoted(dir.path) +
                                "\nexport " + driveAssignments(0, {"drive.bin", "2:2:9"}) + "\n" +
                                shellQuoted(ZANT_BINARY) +
                                " 0:2:2:9 FLOPPY\necho \"status=$?\"\n"
                                "stty -icanon min 0 time 5\n"
                                "echo \"left=$(dd bs=64 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n').\"\n"
                                "exec sleep 600\n"));
    ASSERT_TRUE(tmux.waitForPrompt()) << tmux.screen();
    tmux.keys(c.keys);
    ASSERT_TRUE(tmux.waitForText("left=")) << tmux.screen();
    std::vector<std::string> lines = tmux.lines();
    ASSERT_EQ(lines.size(), 5u) << tmux.screen();
    EXPECT_EQ(lines[2], abortedLines[2]);
    EXPECT_EQ(lines[3], "status=1");
    EXPECT_EQ(lines[4], "left=.") << "bytes of the key were left for the shell";
    EXPECT_FALSE(fileExists(dir / "FLOPPY.IMG"));
}

INSTANTIATE_TEST_SUITE_P(Keys, PromptMultiByteKey, ::testing::ValuesIn(multiByteKeys), ByWhat());

// Keys that would show if echoed: more of them than "Copy aborted" covers.
TEST(Prompt, EchoesNothing)
{
    REQUIRE_TMUX();
    TempDir dir;
    Tmux tmux(dir);
    ASSERT_TRUE(startAtPrompt(tmux, dir, transferScript(dir))) << tmux.screen();
    tmux.type("qqqqqqqqqqqqqqqqqqqqqqqq");
    ASSERT_TRUE(tmux.waitForText("modes=")) << tmux.screen();
    std::vector<std::string> lines = tmux.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], abortedLines[2]);
    EXPECT_EQ(tmux.screen().find('q'), std::string::npos) << tmux.screen();
}

// A key typed before the prompt came up still answers it.
TEST(Prompt, TypeAheadCounts)
{
    REQUIRE_TMUX();
    TempDir dir;
    Tmux tmux(dir);
    // The shell takes the line "go"; the key after it waits in the terminal for the program.
    ASSERT_TRUE(startScript(tmux, dir, transferScript(dir, "read go\n")));
    ASSERT_TRUE(tmux.waitUntil([&] { return tmux.paneModes().find(" icanon ") != std::string::npos; }));
    tmux.type("go\rz");
    ASSERT_TRUE(tmux.waitForText("modes=")) << tmux.screen();
    std::string screen = tmux.screen();
    EXPECT_NE(screen.find(abortedLines[2] + "\nstatus=1\n"), std::string::npos) << screen;
    EXPECT_FALSE(fileExists(dir / "FLOPPY.IMG"));
}

// --- signals at the prompt ------------------------------------------------------------------

// By a key, or by kill from elsewhere: every signal that ends the program by default.
struct SignalCase {
    const char* what;
    const char* keys;  // nullptr: the signal is sent with kill
    int signal;
};

const SignalCase signalCases[] = {
    {"CtrlC", "C-c", SIGINT},         {"CtrlBackslash", "'C-\\'", SIGQUIT},
    {"SIGTERM", nullptr, SIGTERM},    {"SIGHUP", nullptr, SIGHUP},
    {"SIGUSR1", nullptr, SIGUSR1},    {"SIGUSR2", nullptr, SIGUSR2},
    {"SIGALRM", nullptr, SIGALRM},    {"SIGVTALRM", nullptr, SIGVTALRM},
    {"SIGPROF", nullptr, SIGPROF},    {"SIGXCPU", nullptr, SIGXCPU},
    {"SIGPIPE", nullptr, SIGPIPE},    {"RealTime", nullptr, SIGRTMIN + 2},
};

class PromptSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(PromptSignal, EndsTheProgramAndGivesTheTerminalBack)
{
    const SignalCase& c = GetParam();
    REQUIRE_TMUX();
    TempDir dir;
    Tmux tmux(dir);
    ASSERT_TRUE(startAtPrompt(tmux, dir, transferScript(dir))) << tmux.screen();
    if (c.keys)
        tmux.keys(c.keys);
    else
        ASSERT_EQ(kill(zantPid(dir), c.signal), 0) << strerror(errno);
    ASSERT_TRUE(tmux.waitForText("modes=")) << tmux.screen();
    // The shell may name the signal ("Quit") before its next line.
    std::vector<std::string> lines = tmux.lines();
    std::string screen = tmux.screen();
    ASSERT_GE(lines.size(), 4u) << screen;
    EXPECT_EQ(lines[2].rfind("<Enter>", 0), 0u) << screen;
    EXPECT_NE(screen.find("status=" + std::to_string(128 + c.signal) + "\n"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find(abortedLines[2]), std::string::npos) << screen;
    EXPECT_TRUE(saneModes(lines.back())) << lines.back();
    EXPECT_FALSE(fileExists(dir / "FLOPPY.IMG"));
}

INSTANTIATE_TEST_SUITE_P(Signals, PromptSignal, ::testing::ValuesIn(signalCases), ByWhat());

// Started with Ctrl-C ignored (as nohup and scripts arrange for signals), the program keeps it
// ignored at the prompt and during the copy. The image is a FIFO whose reader reads nothing
// yet, so the copy waits in the middle with its last progress line on the screen.
TEST(Prompt, SignalIgnoredByTheCallerStaysIgnored)
{
    REQUIRE_TMUX();
    TempDir dir;
    std::string disk = patternBytes(10 * 2 * 18 * 512, 23);
    writeFile(dir / "drive.bin", disk);
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    int reader = open((dir / "PIPE.IMG").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << strerror(errno);
    Tmux tmux(dir);
    ASSERT_TRUE(startScript(tmux, dir,
                            "cd " + shellQuoted(dir.path) +
                                "\nexport " + driveAssignments(0, {"drive.bin", "10:2:18"}) + "\n" +
                                "trap '' INT\n" +
                                shellQuoted(ZANT_BINARY) +
                                " 0:10:2:18 PIPE\necho \"status=$?\"\nexec sleep 600\n"));
    ASSERT_TRUE(tmux.waitForPrompt()) << tmux.screen();
    tmux.keys("C-c");
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitForText("\nTrack ")) << tmux.screen();
    tmux.keys("C-c");
    // The terminal flushes its pending output when it takes the signal key, and echoes it after:
    // the copy may go on only once the echo shows, or the flush could eat its last lines.
    ASSERT_TRUE(tmux.waitForText("^C")) << tmux.screen();
    std::string image;
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    char chunk[65536];
    ssize_t got;
    while ((got = read(reader, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            image.append(chunk, size_t(got));
    close(reader);
    EXPECT_TRUE(image == disk) << "the image holds " << image.size() << " bytes";
    ASSERT_TRUE(tmux.waitForText("status=")) << tmux.screen();
    // The terminal echoes the second Ctrl-C somewhere on the progress line.
    EXPECT_NE(tmux.screen().find(completion(0) + "status=0\n"), std::string::npos)
        << tmux.screen();
}

// Stopped at the prompt, by Ctrl-Z or by SIGSTOP from elsewhere, the shell has a sane terminal;
// after fg the prompt's mode is set again, over the modes the shell put back, and the prompt is
// shown again and takes Enter.
struct StopCase {
    const char* what;
    const char* keys;  // nullptr: SIGSTOP is sent with kill
};

const StopCase stopCases[] = {{"CtrlZ", "C-z"}, {"SIGSTOP", nullptr}};

class PromptStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(PromptStop, GivesTheShellItsTerminalAndTakesThePromptBackOnFg)
{
    const StopCase& c = GetParam();
    ZANT_REQUIRE(haveTmux() && haveTool("bash"), "tmux, stty and bash are needed for job control");
    TempDir dir;
    Tmux tmux(dir);
    ASSERT_TRUE(startBash(tmux)) << tmux.screen();
    ASSERT_TRUE(typeCopy(tmux, dir)) << tmux.screen();

    if (c.keys)
        tmux.keys(c.keys);
    else
        ASSERT_EQ(kill(zantPid(dir), SIGSTOP), 0) << strerror(errno);
    ASSERT_TRUE(tmux.waitForText("Stopped")) << tmux.screen();
    tmux.type(modesLine);
    ASSERT_TRUE(tmux.waitForText("modes=i")) << tmux.screen();
    EXPECT_TRUE(saneModes(modesShown(tmux))) << tmux.screen();
    EXPECT_FALSE(fileExists(dir / "FLOPPY.IMG"));

    // Once bash has shown the job it continues, its own line editing is over.
    tmux.type("fg\r");
    ASSERT_TRUE(tmux.waitForText("$ fg\n" + driveAssignments(0, typedDrive))) << tmux.screen();
    ASSERT_TRUE(tmux.waitUntil([&] { return tmux.paneModes().find(" -icanon ") != std::string::npos; }))
        << tmux.screen();
    // The prompt shows again below the shell's lines.
    EXPECT_TRUE(tmux.waitUntil([&] {
        std::vector<std::string> shown = tmux.lines();
        return !shown.empty() && shown.back() == "<Enter>";
    })) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitForText(completion(0).substr(1))) << tmux.screen();
    tmux.type("echo status=$?\r");
    EXPECT_TRUE(tmux.waitForText("status=0\n")) << tmux.screen();
    EXPECT_EQ(readFile(dir / "FLOPPY.IMG"), readFile(dir / "drive.bin"));
}

INSTANTIATE_TEST_SUITE_P(Stops, PromptStop, ::testing::ValuesIn(stopCases), ByWhat());

// Stopped by Ctrl-Z and then killed from the shell (which sends SIGCONT after SIGTERM), the job
// ends at once: from the background the program leaves the terminal to the shell, instead of
// stopping again as it sets it (SIGTTOU).
TEST(Prompt, StoppedJobKilledFromTheShellEndsAtOnce)
{
    ZANT_REQUIRE(haveTmux() && haveTool("bash"), "tmux, stty and bash are needed for job control");
    TempDir dir;
    Tmux tmux(dir);
    ASSERT_TRUE(startBash(tmux)) << tmux.screen();
    ASSERT_TRUE(typeCopy(tmux, dir)) << tmux.screen();
    tmux.keys("C-z");
    ASSERT_TRUE(tmux.waitForText("Stopped")) << tmux.screen();
    tmux.type("kill %1\r");
    // bash tells of the job's end before the prompt after the next command.
    tmux.type(modesLine);
    ASSERT_TRUE(tmux.waitForText("modes=i")) << tmux.screen();
    EXPECT_TRUE(tmux.waitForText("Terminated")) << tmux.screen();
    EXPECT_TRUE(saneModes(modesShown(tmux))) << tmux.screen();
    tmux.type("jobs; echo jobs=done\r");
    EXPECT_TRUE(tmux.waitForText("$ jobs; echo jobs=done\njobs=done\n")) << "a job is left: " << tmux.screen();
    EXPECT_FALSE(fileExists(dir / "FLOPPY.IMG"));
}

// Another program left the terminal non-blocking: the prompt still waits for its key.
TEST(Prompt, WaitsOnATerminalLeftNonBlocking)
{
    REQUIRE_TMUX();
    TempDir dir;
    Tmux tmux(dir);
    std::string launcher = shellQuoted(ZANT_NONBLOCKING_STDIN) + " ";
    ASSERT_TRUE(startAtPrompt(tmux, dir, transferScript(dir, "", launcher))) << tmux.screen();
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.waitForText("modes=")) << tmux.screen();
    std::vector<std::string> lines = tmux.lines();
    ASSERT_EQ(lines.size(), copiedLines.size() + 2) << tmux.screen();
    EXPECT_EQ(lines[3], copiedLines[3]);
    EXPECT_EQ(lines[4], "status=0");
    EXPECT_EQ(readFile(dir / "FLOPPY.IMG"), readFile(dir / "drive.bin"));
}

} // namespace
