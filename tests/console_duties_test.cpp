// The duties of platform/console.h, each under its heading there: the standard descriptors held
// open, a secure-execution start refused, output handed on at once, the operator's key from a
// file, a pipe, a terminal or DOS's console, and the signals and stops at the prompt.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dosbox.h"
#include "expected_output.h"
#include "platforms.h"
#include "real_bios.h"
#include "zant_test.h"

namespace {

constexpr size_t S = 512;
constexpr size_t Record = 9 * S;  // a track record of nine sectors

// --- a real terminal ------------------------------------------------------------------------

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

// --- Setting up the console ----------------------------------------------------------------
// console.h: each standard descriptor the program was started without is held open on the
// null device, so that no file the program opens takes its number. The secure-execution start
// the duty's first step refuses is the next duty's.

// Started with a standard descriptor closed, the program must not let the image or the drive
// take its number: with standard output closed, its buffered progress text would be written
// into the image. On Linux 400 progress lines fill the output buffer well before the copy
// ends, and the image is written back onto a blank drive. DOS starts the program with handles
// closed by WITHOUT.COM, each closed one held on NUL as Linux holds /dev/null on each closed
// descriptor: the same run on a 360 KB diskette gives the same output, status and image on
// both. (Standard error is closed there only beside standard output: the case of error alone
// shows nothing DOS's standard output would not.)
struct ClosedCase {
    const char* what;
    std::vector<int> closed;
    bool onLinux, onDos;
};

const ClosedCase closedCases[] = {
    {"output", {1}, true, true},
    {"error", {2}, true, false},
    {"output_and_error", {1, 2}, true, true},
    {"input", {0}, true, true},
    {"input_and_output", {0, 1}, true, false},
    {"all_three", {0, 1, 2}, true, false},
};

class SettingUpTheConsole : public ::testing::TestWithParam<OnPlatform<ClosedCase>> {};

// The Linux program's own case: read, then written back.
void closedDescriptorsOnLinux(const ClosedCase& c)
{
    auto isClosed = [&](int fd) { return std::count(c.closed.begin(), c.closed.end(), fd) > 0; };
    TempDir dir;
    Disk disk{0, 200, 2, 9};
    MediumModel medium{200, 2, 9, patternBytes(400 * Record, 4)};
    DriveFile drive = driveHolding(dir, "200:2:9", medium.bytes);
    std::string old = patternBytes(Record, 5);
    writeFile(dir / "COPY.IMG", old);
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.closed = c.closed;

    ZantRun read = runZant({"0:200:2:9", "COPY"}, options);
    ExpectedRun expected =
        expectDiskToImage(disk, "COPY.IMG", medium.bytes, driveFile(medium, disk));
    if (isClosed(0)) {
        // The key comes from nowhere: the end of input, which aborts.
        expected = {announcement(DiskToImage, disk, "COPY.IMG") + copyAborted, 1, old, ""};
    }
    EXPECT_EQ(read.status, expected.status);
    EXPECT_EQ(read.output, isClosed(1) ? "" : expected.output);
    EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), expected.image)) << "image";

    // Written back onto a blank drive: the image is read, the drive written, from their own
    // descriptors.
    writeFile(dir / "COPY.IMG", medium.bytes);
    writeFile(drive.path, std::string(medium.bytes.size(), '\0'));
    ZantRun written = runZant({"COPY.IMG", "0:200:2:9"}, options);
    EXPECT_EQ(written.status, isClosed(0) ? 1 : 0);
    EXPECT_TRUE(sameBytes(readFile(drive.path), isClosed(0) ? std::string(medium.bytes.size(), '\0')
                                                          : medium.bytes))
        << "drive";
    EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), medium.bytes)) << "image";
}

// ZANT.COM's case, against the Linux program's run on the same diskette.
void closedHandlesOnDos(const ClosedCase& c)
{
    DosScratch machine;
    std::string disk = mediumBytes(diskette360.bytes(), 3);
    DosMachine setup = withDiskette(machine, disk);
    std::string handles;
    for (int fd : c.closed)
        handles += char('0' + fd);
    setup.closedHandles = handles;
    DosRun run = runZantCom(machine, setup, {"0:40:2:9", "FLOPPY"});

    TempDir linuxDir;
    ZantOptions options = optionsFor(linuxDir.path, 0, {machine.dir / "medium.img", ""});
    options.closed = c.closed;
    ZantRun linux = runZant({"0:40:2:9", "FLOPPY"}, options);

    ASSERT_EQ(run.problem, "");
    EXPECT_TRUE(sameScreen(run.output, dosText(linux.output)));
    EXPECT_EQ(run.status, linux.status);
    EXPECT_TRUE(sameBytes(readFile(machine.c("FLOPPY.IMG")), readFile(linuxDir / "FLOPPY.IMG")));
    if (c.closed[0] == 0) {
        EXPECT_EQ(linux.status, 1);
        EXPECT_FALSE(fileExists(machine.c("FLOPPY.IMG")));
    } else {
        EXPECT_EQ(linux.status, 0);
        EXPECT_EQ(linux.output, "");
        EXPECT_TRUE(sameBytes(readFile(machine.c("FLOPPY.IMG")), disk));
    }
}

TEST_P(SettingUpTheConsole, NeitherImageNorDriveTakesTheirPlace)
{
    const ClosedCase& c = *GetParam().c;
    if (GetParam().platform == Platform::Linux) {
        closedDescriptorsOnLinux(c);
        return;
    }
    REQUIRE_DOS();
    REQUIRE_HOOK();
    closedHandlesOnDos(c);
}

INSTANTIATE_ON_PLATFORMS(SettingUpTheConsole, closedCases);

// --- Nothing is read or opened before the console ------------------------------------------
// console.h: no case of its own on either platform, since what the platform reads and when
// cannot be seen from outside the process. The secure-execution start below is refused before
// a drive's setting is read, and the command line's refusals and a key but Enter (CommandLine,
// DosCommandLine, TheOperatorsKey) leave every file and drive as they were.

// --- A secure-execution start is refused ---------------------------------------------------
// console.h: Linux refuses every start the kernel marks as secure execution. DOS: not on this
// platform, which has no such start.

constexpr uid_t NobodyId = 65534;

// A copy of the program owned by root, with the set-id bit or the file capabilities of the case,
// and a file of root's that nobody may not read or write by itself, but the copy's user, group
// or capabilities may.
struct PrivilegedCase {
    const char* what;
    mode_t programMode;
    const char* capabilities;  // given to the copy by setcap; null for none
    mode_t secretMode;
    bool byNobody;             // else run by root, whom the copy gives no rights it lacks
    TransferType direction;    // DiskToImage: the file read into an image of nobody's; else written
};

const PrivilegedCase privilegedCases[] = {
    {"set_user_id_copy_reading_roots_file_for_nobody", 04755, nullptr, 0600, true, DiskToImage},
    {"set_user_id_copy_writing_roots_file_for_nobody", 04755, nullptr, 0600, true, ImageToDisk},
    {"set_group_id_copy_reading_its_groups_file_for_nobody", 02755, nullptr, 0660, true,
     DiskToImage},
    {"set_group_id_copy_writing_its_groups_file_for_nobody", 02755, nullptr, 0660, true,
     ImageToDisk},
    {"set_user_id_copy_run_by_its_owner_copies", 04755, nullptr, 0600, false, DiskToImage},
    {"file_capability_copy_reading_roots_file_for_nobody", 0755, "cap_dac_override+ep", 0600, true,
     DiskToImage},
    {"file_capability_copy_writing_roots_file_for_nobody", 0755, "cap_dac_override+ep", 0600, true,
     ImageToDisk},
    {"file_capability_copy_run_by_root_copies", 0755, "cap_dac_override+ep", 0600, false,
     DiskToImage},
};

// The program at path made a copy of, installed with the case's mode and capabilities.
void installCopy(const std::string& program, const std::string& path, const PrivilegedCase& c)
{
    ASSERT_EQ(runShell("cp " + shellQuoted(program) + " " + shellQuoted(path)), 0);
    ASSERT_EQ(chmod(path.c_str(), c.programMode), 0) << strerror(errno);
    if (c.capabilities) {
        ASSERT_EQ(runShell(std::string("setcap ") + c.capabilities + " " + shellQuoted(path)), 0);
    }
}

class ASecureExecutionStartIsRefused : public ::testing::TestWithParam<PrivilegedCase> {};

// Refused before it reads a variable or opens a file: the message alone, no announcement, no
// prompt, no image made, the file unchanged. Whether the scratch folder's file system grants a
// copy such rights at all (it does not when mounted nosuid) is asked of a probe installed the
// same way: the kernel marks the start as secure execution.
TEST_P(ASecureExecutionStartIsRefused, WhereItWouldGainRightsItsCallerLacks)
{
    const PrivilegedCase& c = GetParam();
    ZANT_REQUIRE(isRoot(), "a privileged copy owned by root, run by nobody, needs root");
    if (c.capabilities) {
        ZANT_REQUIRE(haveTool("setcap"), "file capabilities need setcap (libcap2-bin)");
    }
    TempDir dir;
    std::string program = dir / "zant", probe = dir / "at_secure";
    installCopy(ZANT_BINARY, program, c);
    installCopy(ZANT_AT_SECURE, probe, c);
    if (HasFatalFailure())
        return;
    if (c.byNobody) {
        ZantOptions probing;
        probing.program = probe;
        probing.asNobody = true;
        ZANT_REQUIRE(runZant({}, probing).output == "1\n",
                     "the scratch folder's file system grants no set-id bits nor file "
                     "capabilities (mounted nosuid)");
    }

    std::string home = dir / "home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), NobodyId, NobodyId), 0) << strerror(errno);
    std::string secret = patternBytes(2 * Record, 90), own = patternBytes(2 * Record, 91);
    DriveFile drive{dir / "secret.bin", "1:2:9"};
    writeFile(drive.path, secret);
    ASSERT_EQ(chmod(drive.path.c_str(), c.secretMode), 0);
    writeFile(home + "/OWN.IMG", own);
    ASSERT_EQ(chown((home + "/OWN.IMG").c_str(), NobodyId, NobodyId), 0);
    std::map<std::string, std::string> before = folderTree(home);

    Disk hardDisk{128, 1, 2, 9};
    ZantOptions options = optionsFor(home, 128, drive);
    options.program = program;
    options.asNobody = c.byNobody;
    std::string image = c.direction == DiskToImage ? "stolen" : "OWN.IMG";
    ZantRun run = runZant(transferArguments(c.direction, diskArgument(hardDisk), image), options);

    if (c.byNobody) {
        EXPECT_EQ(run.output, setIdRefusal);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(folderTree(home) == before) << "nobody's folder changed";
    } else {
        EXPECT_EQ(run.output, expectedRun(DiskToImage, hardDisk, "STOLEN.IMG", allGood).output);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(sameBytes(readFile(home + "/STOLEN.IMG"), secret));
    }
    EXPECT_TRUE(sameBytes(readFile(drive.path), secret));
}

INSTANTIATE_TEST_SUITE_P(Linux, ASecureExecutionStartIsRefused,
                         ::testing::ValuesIn(privilegedCases), ByWhat());

// --- Output is handed on as it is printed --------------------------------------------------
// console.h: every printf's text handed to the system as the call returns. On DOS, Ctrl-C with
// BREAK ON stops a run with its log in a file at the line DOS is handed, the log holding every
// line before it: SignalsStayTheSystems.RealBiosEachEndGivesBack... below.

bool ended(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t state = stat.rfind(") ");
    return state == std::string::npos || stat[state + 2] == 'Z';
}

// What the pipe holds now, without waiting for more.
std::string pending(int fd)
{
    std::string got;
    char chunk[4096];
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, size_t(n));
    }
    return got;
}

// Standard output a pipe, as in `zant IMAGE 0:3:1:9 | tee log`: each track's progress line is
// in the pipe before the next track is begun. The image is a FIFO that holds one record, so
// the run stops in the read of the second, and stays there until the test writes it.
TEST(OutputIsHandedOnAsItIsPrinted, LinuxEachLineReachesAPipeWhileTheNextTrackIsAwaited)
{
    ZANT_REQUIRE(readFile("/proc/self/syscall") != "",
                 "the kernel does not tell what a process waits in (/proc/PID/syscall)");
    TempDir dir;
    Disk disk{0, 3, 1, 9};
    std::string image = patternBytes(3 * Record, 17);
    std::string fifo = dir / "PIPE.IMG";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held for reading and writing, the FIFO never waits for its other end to open.
    int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0) << strerror(errno);
    ASSERT_EQ(write(feed, image.data(), Record), ssize_t(Record));
    DriveFile drive = driveHolding(dir, "3:1:9", std::string(3 * Record, '\0'));

    StartedZant started = startZant({"PIPE.IMG", "0:3:1:9"}, optionsFor(dir.path, 0, drive));
    ASSERT_EQ(write(started.input, "\r", 1), 1);
    int unread = -1;
    bool waiting = false;
    for (int tries = 0; tries < 2000 && !waiting && !ended(started.pid); ++tries) {
        waiting = ioctl(feed, FIONREAD, &unread) == 0 && unread == 0 &&
                  readingFrom(started.pid, fifo);
        if (!waiting)
            usleep(10000);
    }
    std::string shown = pending(started.output);
    ASSERT_EQ(write(feed, image.data() + Record, 2 * Record), ssize_t(2 * Record));
    close(feed);
    ZantRun run = finishZant(started, "");

    ASSERT_TRUE(waiting) << "the run never waited for the second record";
    std::string whole = expectedRun(ImageToDisk, disk, "PIPE.IMG", allGood).output;
    std::string firstTrack = whole.substr(0, whole.find(progressLine(0, 0, 0)) + progressLine(0, 0, 0).size());
    EXPECT_EQ(shown, firstTrack) << "what the pipe held while the second track was awaited";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(shown + run.output, whole);
    EXPECT_TRUE(sameBytes(readFile(drive.path), image));
}

// --- A platform's own output ---------------------------------------------------------------
// console.h: nothing but the one line of a start the platform refuses. Linux's line:
// ASecureExecutionStartIsRefused above; DOS's "Not enough memory for ZANT":
// OneBlockForTheTrack's program_in_13_KB (memory_duties_test). DOS's "ZANT needs a 386 or
// later processor" has no case: DOSBox and the PCs the tests boot are all of a 386 or later.

// Standard error a file, whatever the run's end: nothing ever goes to it. The shell's 2> gives
// it on Linux, WITHOUT.COM on DOS.
enum RunEnd { UsageText, KeyButEnter, ImageRefused, CopyComplete };

struct StandardErrorCase {
    const char* what;
    RunEnd end;
    bool onLinux, onDos;
};

const StandardErrorCase standardErrorCases[] = {
    {"usage_text", UsageText, true, true},
    {"a_key_but_enter", KeyButEnter, true, true},
    {"image_refused", ImageRefused, true, true},
    {"copy_complete", CopyComplete, true, true},
};

class APlatformsOwnOutput : public ::testing::TestWithParam<OnPlatform<StandardErrorCase>> {};

TEST_P(APlatformsOwnOutput, NothingGoesToStandardError)
{
    const StandardErrorCase& c = *GetParam().c;
    Platform platform = GetParam().platform;
    REQUIRE_PLATFORM(platform);
    if (platform == Platform::Dos)
        REQUIRE_HOOK();
    DosScratch machine;
    DosMachine setup = withDiskette(machine, mediumBytes(diskette360.bytes(), 2));
    const Disk disk{0, 40, 2, 9};
    std::vector<std::string> args = transferArguments(DiskToImage, "0:40:2:9", "FLOPPY");
    std::string expected = expectedRun(DiskToImage, disk, "FLOPPY.IMG", allGood).output;
    if (c.end == UsageText) {
        args = {"FLOPPY"};
        expected = countRefusal;
    } else if (c.end == KeyButEnter) {
        expected = announcement(DiskToImage, disk, "FLOPPY.IMG") + copyAborted;
    } else if (c.end == ImageRefused) {
        args = transferArguments(ImageToDisk, "0:40:2:9", "MISSING.IMG");
        expected = imageRefused(ImageToDisk, disk, "MISSING.IMG").output;
    }
    std::string input = c.end == KeyButEnter ? "x" : "\r";

    ZantRun run;
    if (platform == Platform::Dos) {
        setup.closedHandles = "2=ERR.TXT";
        run = runOn(platform, machine, setup, args, input);
    } else {
        writeFile(machine.c("IN.TXT"), input);
        std::string line = shellQuoted(ZANT_BINARY), status;
        for (const std::string& arg : args)
            line += " " + shellQuoted(arg);
        runShell("cd " + shellQuoted(machine.c()) + " && " +
                     driveAssignments(0, {setup.disks[0].image, ""}) + " " + line +
                     " <IN.TXT >OUT.TXT 2>ERR.TXT; echo $?",
                 &status);
        run.output = readFile(machine.c("OUT.TXT"));
        run.status = atoi(status.c_str());
    }
    EXPECT_TRUE(sameScreen(run.output, screenOn(platform, expected)));
    EXPECT_EQ(run.status, c.end == CopyComplete ? 0 : 1);
    ASSERT_TRUE(fileExists(machine.c("ERR.TXT"))) << "standard error was no file";
    EXPECT_EQ(readFile(machine.c("ERR.TXT")), "") << "the run wrote to standard error";
}

INSTANTIATE_ON_PLATFORMS(APlatformsOwnOutput, standardErrorCases);

// --- The operator's key --------------------------------------------------------------------
// console.h: one key from standard input, without echo; Enter is 13, the end of input -1.

// From a file or a pipe, on either platform: any key but Enter, and the end of input, abort
// with the image and the drive untouched. The first byte decides, so a key followed by Enter
// is that key.
struct PipedKeyCase {
    const char* what;
    TransferType direction;
    std::string input;
    bool onLinux, onDos;
};

const PipedKeyCase pipedKeyCases[] = {
    {"x", DiskToImage, "x", true, true},
    {"end_of_input", DiskToImage, "", true, true},
    {"line_feed", DiskToImage, "\n\r", true, true},
    {"escape", DiskToImage, "\x1b\r", true, true},
    {"nul", DiskToImage, std::string("\0\r", 2), true, true},
    {"x_to_disk", ImageToDisk, "x", true, false},
    {"space_to_disk", ImageToDisk, " ", false, true},
    {"end_of_input_to_disk", ImageToDisk, "", true, true},
};

class TheOperatorsKey : public ::testing::TestWithParam<OnPlatform<PipedKeyCase>> {};

TEST_P(TheOperatorsKey, FromAFileAnyKeyButEnterLeavesTheImageAndTheDriveUntouched)
{
    const PipedKeyCase& c = *GetParam().c;
    Platform platform = GetParam().platform;
    REQUIRE_PLATFORM(platform);
    DosScratch machine;
    std::string disk = mediumBytes(diskette360.bytes(), 2), image = mediumBytes(30 * S, 6);
    DosMachine setup = withDiskette(machine, disk);
    writeFile(machine.c("OLD.IMG"), image);

    ZantRun run = runOn(platform, machine, setup,
                        transferArguments(c.direction, "0:40:2:9", "OLD.IMG"), c.input);
    EXPECT_TRUE(sameScreen(run.output,
                           screenOn(platform, announcement(c.direction, {0, 40, 2, 9}, "OLD.IMG") +
                                                  copyAborted)));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(sameBytes(readFile(machine.c("OLD.IMG")), image));
    EXPECT_TRUE(sameBytes(readFile(machine.dir / "medium.img"), disk));
}

INSTANTIATE_ON_PLATFORMS(TheOperatorsKey, pipedKeyCases);

// Whatever follows the key in a pipe is left for the next program to read. DOS has no case:
// its redirection gives each program a file of its own, and no other program reads what one
// leaves of it.
TEST(TheOperatorsKey, LinuxTakesOnlyItsOwnByteFromAPipe)
{
    TempDir dir;
    DriveFile drive = driveHolding(dir, "1:1:9", patternBytes(9 * S));
    for (const char* key : {"\r", "x"}) {
        std::string out;
        runShell("cd " + shellQuoted(dir.path) + " && printf '" + (key[0] == '\r' ? "\\r" : key) +
                     "REST OF THE INPUT\\n' | " + driveAssignments(0, drive) +
                     " sh -c '\"$0\" 0:1:1:9 COPY; cat' " + shellQuoted(ZANT_BINARY),
                 &out);
        Disk disk{0, 1, 1, 9};
        std::string screen = key[0] == '\r'
                                 ? expectedRun(DiskToImage, disk, "COPY.IMG", allGood).output
                                 : announcement(DiskToImage, disk, "COPY.IMG") + copyAborted;
        EXPECT_EQ(out, screen + "REST OF THE INPUT\n");
    }
}

// Typed, on a real terminal (a tmux pane: the prompt's modes, then the screen and the shell's
// modes afterwards) or at DOS's console (function 08h, the keys typed ahead into the BIOS
// buffer by KEYS.COM as scan code and character): Enter and Ctrl-M go on, any other key aborts;
// Ctrl-J is no Enter on a terminal, where the carriage return's translation is off. (DOSBox's
// function 08h hands Ctrl-C over as a character instead of breaking, so what DOS does with it is
// shown on a real BIOS, under SignalsStayTheSystems.)
struct TypedKeyCase {
    const char* what;
    const char* onLinux;  // the keys as tmux send-keys names them
    const char* onDos;    // as KEYS.COM types them
    bool goesOn;
};

const TypedKeyCase typedKeyCases[] = {
    {"Enter", "Enter", "1C0D", true},
    {"CtrlM", "C-m", "320D", true},
    {"KeypadEnter", nullptr, "E00D", true},
    {"CtrlJ", "C-j", nullptr, false},
    {"Escape", "Escape", "011B 1C0D", false},
    {"Space", "Space", nullptr, false},
    {"Y", "y", nullptr, false},
    {"X", nullptr, "2D78 1C0D", false},
    {"FunctionKey", nullptr, "3B00 1C0D", false},
};

class TheOperatorsKeyTyped : public ::testing::TestWithParam<OnPlatform<TypedKeyCase>> {};

void typedOnLinux(const TypedKeyCase& c)
{
    REQUIRE_TMUX();
    TempDir dir;
    Tmux tmux(dir);
    ASSERT_TRUE(startAtPrompt(tmux, dir, transferScript(dir))) << tmux.screen();
    std::string modes = tmux.paneModes();
    for (const char* flag : {" -echo ", " -icanon ", " -icrnl ", " isig "})
        EXPECT_NE(modes.find(flag), std::string::npos) << "at the prompt:" << flag;

    tmux.keys(c.onLinux);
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

void typedOnDos(const TypedKeyCase& c)
{
    DosScratch machine;
    std::string disk = mediumBytes(diskette360.bytes(), 2), image = mediumBytes(30 * S, 6);
    DosMachine setup = withDiskette(machine, disk);
    writeFile(machine.c("OLD.IMG"), image);
    setup.keys = c.onDos;

    DosRun run = runZantCom(machine, setup, {"0:1:2:9", "OLD.IMG"});
    ASSERT_EQ(run.problem, "");
    Disk copied{0, 1, 2, 9};
    if (c.goesOn) {
        ExpectedRun expected = expectedRun(DiskToImage, copied, "OLD.IMG", allGood);
        EXPECT_TRUE(sameScreen(run.output, dosText(expected.output)));
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(sameBytes(readFile(machine.c("OLD.IMG")), disk.substr(0, 18 * S)));
    } else {
        std::string aborted = announcement(DiskToImage, copied, "OLD.IMG") + copyAborted;
        EXPECT_TRUE(sameScreen(run.output, dosText(aborted)));
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(sameBytes(readFile(machine.c("OLD.IMG")), image));
    }
}

TEST_P(TheOperatorsKeyTyped, EnterGoesOnAndAnyOtherKeyAborts)
{
    const TypedKeyCase& c = *GetParam().c;
    if (GetParam().platform == Platform::Linux) {
        typedOnLinux(c);
        return;
    }
    REQUIRE_DOS();
    REQUIRE_HOOK();
    typedOnDos(c);
}

INSTANTIATE_ON_PLATFORMS(TheOperatorsKeyTyped, typedKeyCases);

// Keys that would show if echoed: more of them than "Copy aborted" covers.
TEST(TheOperatorsKey, LinuxPromptEchoesNothing)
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
TEST(TheOperatorsKey, LinuxTypeAheadCounts)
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

// --- A key of several bytes counts as one --------------------------------------------------
// console.h: the rest of the key is taken with its first byte, so that it answers neither the
// shell nor the next program. On Linux the script reads whatever is left in the terminal once
// the program has ended, waiting half a second for it. DOS's function 08h gives an extended
// key as 0 and then its scan code: both are taken, so a second program in the same batch,
// given Enter, goes on instead of taking the scan code for its key; DOSBox hands a grey arrow
// key (E0h from the BIOS) over as 0 and the scan code too.
struct SeveralBytesCase {
    const char* what;
    const char* onLinux;  // the key as tmux send-keys names it
    const char* onDos;    // the key, then Enter, as KEYS.COM types them
};

const SeveralBytesCase severalBytesCases[] = {
    {"Up", "Up", "4800 1C0D"},
    {"GreyUp", nullptr, "48E0 1C0D"},
    {"F1", nullptr, "3B00 1C0D"},
    {"F5", "F5", nullptr},
    {"Delete", "DC", nullptr},
    {"AltX", "M-x", nullptr},
};

class AKeyOfSeveralBytesCountsAsOne
    : public ::testing::TestWithParam<OnPlatform<SeveralBytesCase>> {};

void severalBytesOnLinux(const SeveralBytesCase& c)
{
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
    tmux.keys(c.onLinux);
    ASSERT_TRUE(tmux.waitForText("left=")) << tmux.screen();
    std::vector<std::string> lines = tmux.lines();
    ASSERT_EQ(lines.size(), 5u) << tmux.screen();
    EXPECT_EQ(lines[2], abortedLines[2]);
    EXPECT_EQ(lines[3], "status=1");
    EXPECT_EQ(lines[4], "left=.") << "bytes of the key were left for the shell";
    EXPECT_FALSE(fileExists(dir / "FLOPPY.IMG"));
}

void severalBytesOnDos(const SeveralBytesCase& c)
{
    DosScratch machine;
    std::string disk = mediumBytes(diskette360.bytes(), 2);
    DosMachine setup = withDiskette(machine, disk);
    setup.keys = c.onDos;
    setup.runs = 2;

    DosRun run = runZantCom(machine, setup, {"0:1:2:9", "COPY"});
    ASSERT_EQ(run.problem, "");
    Disk copied{0, 1, 2, 9};
    std::string aborted = announcement(DiskToImage, copied, "COPY.IMG") + copyAborted;
    ExpectedRun copy = expectedRun(DiskToImage, copied, "COPY.IMG", allGood);
    EXPECT_TRUE(sameScreen(run.output, dosText(aborted + copy.output)));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(sameBytes(readFile(machine.c("COPY.IMG")), disk.substr(0, 18 * S)));
}

TEST_P(AKeyOfSeveralBytesCountsAsOne, AbortsAndLeavesNothingForTheNextToRead)
{
    const SeveralBytesCase& c = *GetParam().c;
    if (GetParam().platform == Platform::Linux) {
        severalBytesOnLinux(c);
        return;
    }
    REQUIRE_DOS();
    REQUIRE_HOOK();
    severalBytesOnDos(c);
}

INSTANTIATE_ON_PLATFORMS(AKeyOfSeveralBytesCountsAsOne, severalBytesCases);

// --- A non-blocking standard input is waited on --------------------------------------------
// console.h: a descriptor another program left non-blocking. DOS: not on this platform, whose
// handles are never non-blocking.

TEST(ANonBlockingStandardInputIsWaitedOn, LinuxWaitsOnATerminalLeftNonBlocking)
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

// --- Signals stay the system's -------------------------------------------------------------
// console.h: Ctrl-C and the other signal keys keep what they do. On Linux, the terminal given
// back before a signal ends the program at the prompt, and a signal the caller ignored kept
// ignored; on DOS, Ctrl-C left to DOS, which stops the run where it looks.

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

class SignalsStayTheSystems : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalsStayTheSystems, EndTheProgramAtThePromptAndGiveTheTerminalBack)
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

INSTANTIATE_TEST_SUITE_P(Linux, SignalsStayTheSystems, ::testing::ValuesIn(signalCases), ByWhat());

// Started with Ctrl-C ignored (as nohup and scripts arrange for signals), the program keeps it
// ignored at the prompt and during the copy. The image is a FIFO whose reader reads nothing
// yet, so the copy waits in the middle with its last progress line on the screen.
TEST(SignalsStayTheSystems, LinuxSignalIgnoredByTheCallerStaysIgnored)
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

// Every way a run ends gives DOS back the critical-error handler it had, VECTOR24 showing it
// after each as before the first: a refused command line, a key but Enter, a refused image, a
// failed image write, a complete copy, and Ctrl-C (with which DOS ends the program and puts
// the handler back itself). Ctrl-C stops the copy where DOS looks for it: at a progress line
// on the screen, and with BREAK ON at a progress line in a file, each line handed to DOS as
// it is printed, so that the log holds every line before the one DOS stopped at. Pressed
// during a run with output in a file (HOOK13 has the host press it at a track's request),
// it stops the run with BREAK ON and nothing with BREAK OFF. Typed ahead (KEYS) of a run in
// the batch file, it is found by the shell before the run starts, which asks whether to end
// the batch file; answered No, the run goes to its end, with BREAK ON or OFF.
TEST(SignalsStayTheSystems,
     RealBiosEachEndGivesBackDosCriticalErrorHandlerAndCtrlCStopsWhereDosLooks)
{
    REQUIRE_PC(PcBios::SeaBios);
    REQUIRE_FAT_TOOLS();
    ZANT_REQUIRE(hookMissing().empty(), hookMissing());
    TempDir dir;
    const Disk disk{0x81, 2, 16, 63}, whole{0x81, 20, 16, 63};
    std::string medium = patternBytes(diskBytes(whole), 9);
    writeFile(dir / "harddisk.img", medium);
    std::string diskette = fatDiskette(dir, "protected.img", {{"OLD.IMG", "old"}});
    PcMachine machine;
    machine.hardDisk = dir / "harddisk.img";
    machine.b = {diskette, "144", true};
    machine.files["KEYS.COM"] = readFile(keysProgram());
    // FreeDOS's shell finds the Ctrl-C that a run left unread, and asks whether to end the
    // batch file.
    machine.typing = {{"(Yes/No/All)", {"n"}}, {"Track", {"ctrl", "c"}}};
    machine.timeoutSeconds = 60;
    const std::string args = diskArgument(disk);
    PcStep screen = zantStep("SCREEN", {diskArgument(whole), "SCREEN"});
    screen.line = screen.line.substr(0, screen.line.find(" >"));
    const struct {
        PcStep run;
        const char* before;  // commands before it
    } runs[] = {
        {zantStep("USAGE", {args}), ""},
        {zantStep("NOKEY", {args, "NOKEY"}, "x"), ""},
        {zantStep("REFUSED", {args, "B:\\NEW"}), ""},
        {zantStep("FAILED", {args, "B:\\OLD"}), ""},
        {zantStep("COMPLETE", {args, "COMPLETE"}), ""},
        {screen, "BREAK OFF"},
    };
    std::vector<PcStep> steps{commandStep("VECTOR24 >VECTOR.0")};
    for (size_t i = 0; i < std::size(runs); ++i) {
        if (*runs[i].before)
            steps.push_back(commandStep(runs[i].before));
        steps.push_back(runs[i].run);
        steps.push_back(commandStep("VECTOR24 >VECTOR." + std::to_string(i + 1)));
    }
    for (const char* breakState : {"OFF", "ON"}) {
        steps.push_back(commandStep(std::string("BREAK ") + breakState + "\r\nKEYS 2E03"));
        steps.push_back(zantStep(std::string("BREAK") + breakState,
                                 {args, std::string("BREAK") + breakState}));
    }
    // Pressed while track 1, head 3 is read.
    machine.files["HOOK13.COM"] = readFile(hook13());
    const unsigned pressedAt = 16 + 3;
    unsigned action = 0;  // the host's actions: these two
    for (const char* breakState : {"OFF", "ON"}) {
        std::string name = std::string("PRESS") + breakState;
        steps.push_back(commandStep(std::string("BREAK ") + breakState +
                                    "\r\nHOOK13 02:81:01:03=H" + std::to_string(action++)));
        steps.push_back(zantStep(name, {args, name}));
        steps.push_back(hookKeysStep({"ctrl", "c"}));
    }

    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    std::string found = run.file("VECTOR.0");
    EXPECT_EQ(found.size(), 11u) << found;
    for (size_t i = 1; i <= std::size(runs); ++i)
        EXPECT_EQ(run.file("VECTOR." + std::to_string(i)), found) << runs[i - 1].run.name;
    for (const char* name : {"BREAKOFF", "BREAKON", "PRESSOFF"}) {
        SCOPED_TRACE(name);
        expectRun(run, name, expectedRun(DiskToImage, disk, name + std::string(".IMG"),
                                         everyTrack(0)));
        EXPECT_TRUE(sameBytes(run.file(name + std::string(".IMG")),
                              medium.substr(0, diskBytes(disk))));
    }
    // Typed at the first progress line on the screen, Ctrl-C ends the run at a later one:
    // FreeDOS's status for a program it ended so is 3. The image holds the records written.
    EXPECT_EQ(run.typed["Track"], 1u);
    EXPECT_EQ(run.results["SCREEN"].status, 3);
    std::string stopped = run.file("SCREEN.IMG");
    EXPECT_LT(stopped.size(), medium.size());
    EXPECT_TRUE(sameBytes(stopped, medium.substr(0, stopped.size())));
    // With BREAK ON, DOS stops the run at the next line it is handed: the track read when the
    // key was pressed is neither in the log nor in the image.
    EXPECT_TRUE(sameScreen(run.results["PRESSON"].output,
                           dosText(announcement(DiskToImage, disk, "PRESSON.IMG") +
                                   goodTrackLines(disk, pressedAt))));
    EXPECT_EQ(run.results["PRESSON"].status, 3);
    EXPECT_TRUE(sameBytes(run.file("PRESSON.IMG"), medium.substr(0, pressedAt * trackBytes(disk))));
    // The shell asked after each Ctrl-C: the one at the screen, the two typed ahead, the two
    // pressed.
    EXPECT_EQ(run.typed["(Yes/No/All)"], 5u);
}

// --- The prompt after a stop ---------------------------------------------------------------
// console.h: where the program can be stopped and continued while it waits. DOS: not on this
// platform, which has no job control.

// Stopped at the prompt, by Ctrl-Z or by SIGSTOP from elsewhere, the shell has a sane terminal;
// after fg the prompt's mode is set again, over the modes the shell put back, and the prompt is
// shown again and takes Enter.
struct StopCase {
    const char* what;
    const char* keys;  // nullptr: SIGSTOP is sent with kill
};

const StopCase stopCases[] = {{"CtrlZ", "C-z"}, {"SIGSTOP", nullptr}};

class ThePromptAfterAStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ThePromptAfterAStop, GivesTheShellItsTerminalAndTakesThePromptBackOnFg)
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

INSTANTIATE_TEST_SUITE_P(Linux, ThePromptAfterAStop, ::testing::ValuesIn(stopCases), ByWhat());

// Stopped by Ctrl-Z and then killed from the shell (which sends SIGCONT after SIGTERM), the job
// ends at once: from the background the program leaves the terminal to the shell, instead of
// stopping again as it sets it (SIGTTOU).
TEST(ThePromptAfterAStop, LinuxStoppedJobKilledFromTheShellEndsAtOnce)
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

} // namespace
