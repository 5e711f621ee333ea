// Test support: the child-process runner and the small helpers every test file uses.
#include "zant_test.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs the zant program as a child process under chosen conditions and makes the files, mounts and
// loop devices that tests work on. startZant forks and hands back the process id with the two pipe
// ends; finishZant feeds and drains them, reaps the child and clears the handle, and runZant does
// both in one call. Between the two calls a test can watch the running program with readingFrom or
// firstProgressLine. The helpers that need outside tools go through runShell, with shellQuoted
// around their paths.
extern char** environ;

namespace {

const std::string drivePrefix = "ZANT_DRIVE_";

// Debian leaves /usr/sbin and /sbin out of a normal user's PATH, and mkfs.fat, fsck.fat and
// mkfs.ext2 lie there, which a user may run on a file of their own: the tests look there too.
const bool systemToolsOnPath = [] {
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/local/bin:/usr/bin:/bin";
    // The colons on both sides make the search match whole entries, so /usr/sbin2 does not pass
    // for /usr/sbin. This runs before main, and programs started later inherit the longer PATH.
    for (const char* folder : {"/usr/sbin", "/sbin"})
        if ((":" + path + ":").find(std::string(":") + folder + ":") == std::string::npos)
            path += std::string(":") + folder;
    setenv("PATH", path.c_str(), 1);
    return true;
}();

// Copies the test's environment without its drive variables and without names the options set,
// then adds the options' own. An inherited drive thus never reaches the program, and a name the
// options set appears once.
std::vector<std::string> childEnvironment(const ZantOptions& options)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (name.rfind(drivePrefix, 0) != 0 && options.env.count(name) == 0)
            env.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
        env.push_back(name + "=" + value);
    return env;
}

// Feeds standard input and collects standard output together, so neither pipe can fill up.
void exchange(int inFd, int outFd, const std::string& input, std::string& output)
{
    size_t sent = 0;
    // With nothing to send, the pipe is closed at once, so a program that reads its input meets
    // the end instead of waiting.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    char chunk[65536];
    while (outFd >= 0) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        // Output stands first in the array, so a closed input is left out by passing a count of 1.
        if (poll(fds, inFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(inFd, input.data() + sent, input.size() - sent);
            if (n > 0)
                sent += size_t(n);
            // An error here, such as EPIPE from a program that stopped reading, ends the feeding
            // only; its output is still collected.
            if (n < 0 || sent == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        // A hang-up can arrive with bytes still in the pipe, so reading goes on until read returns
        // 0.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(outFd, chunk, sizeof chunk);
            if (n > 0) {
                output.append(chunk, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(outFd);
                outFd = -1;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
}

} // namespace

std::string driveVariable(unsigned drive) { return drivePrefix + std::to_string(drive); }

std::string geometryVariable(unsigned drive) { return driveVariable(drive) + "_GEOMETRY"; }

ZantOptions optionsFor(const std::string& cwd, unsigned drive, const DriveFile& medium,
                       const std::string& input)
{
    ZantOptions options;
    options.cwd = cwd;
    options.input = input;
    options.env[driveVariable(drive)] = medium.path;
    if (!medium.geometry.empty())
        options.env[geometryVariable(drive)] = medium.geometry;
    return options;
}

std::string driveAssignments(unsigned drive, const DriveFile& medium)
{
    // Drive 0 on /tmp/a.img gives ZANT_DRIVE_0='/tmp/a.img', to be put in front of a shell
    // command.
    std::string words = driveVariable(drive) + "=" + shellQuoted(medium.path);
    if (!medium.geometry.empty())
        words += " " + geometryVariable(drive) + "=" + shellQuoted(medium.geometry);
    return words;
}

// The program where nobody may run it: a copy in a folder that every user may search, since
// the build folder may lie in one closed to others (a checkout in root's home, or under a
// folder made by mktemp -d).
static const std::string& programForEveryone()
{
    // Both statics last until the process exits: the first call makes the copy, later calls reuse
    // it, and the folder's destructor removes it.
    static TempDir dir;
    static const std::string program = [] {
        std::string copy = dir / "zant";
        writeFile(copy, readFile(ZANT_BINARY));
        // writeFile creates the copy without execute permission, so it is added here.
        if (chmod(copy.c_str(), 0755) != 0)
            ADD_FAILURE() << "chmod " << copy << ": " << strerror(errno);
        return copy;
    }();
    return program;
}

StartedZant startZant(const std::vector<std::string>& args, const ZantOptions& options)
{
    // The pointers in argv and envp lead into these strings and those of args, so none of them may
    // change before the fork.
    std::vector<std::string> env = childEnvironment(options);
    // A program named in the options wins over the copy made for nobody.
    const char* program = !options.program.empty() ? options.program.c_str()
                          : options.asNobody     ? programForEveryone().c_str()
                                                 : ZANT_BINARY;
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    StartedZant started;
    int in[2], out[2];
    // Close-on-exec keeps these ends out of programs started meanwhile, which would hold the pipes
    // open. The copies dup2 makes in the child do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return started;
    }
    // Writing to a program that has already exited must return EPIPE, not kill the test program.
    // The setting stays for the rest of the process.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        // This follows the dup2 calls, so a test can also start the program with a standard
        // descriptor closed.
        for (int fd : options.closed)
            close(fd);
        // Nothing the test runner left open reaches the program, so its descriptors are known.
        close_range(3, ~0u, 0);
        rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        if (options.fileSizeLimit != 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
        rlimit descriptors{options.descriptorLimit, options.descriptorLimit};
        if (options.descriptorLimit != 0 && setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
            _exit(126);
        // Rights are given up after the folder change and the limits, since entering a closed
        // folder or raising a hard limit may need them.
        if (options.asNobody && !becomeNobody())
            _exit(126);
        if (options.withoutFileRights && !giveUpFileRights())
            _exit(126);
        // A pending alarm survives execve, so a program that hangs is ended by SIGALRM and
        // finishZant reports the signal. Zero seconds sets none.
        alarm(options.alarmSeconds);
        // As a shell starts it: the test program's own ignored SIGPIPE is not passed on.
        signal(SIGPIPE, SIG_DFL);
        // Returns only on failure. Exit code 127 then means the program could not be run, and 126
        // that a step before it failed, as in a shell.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops the child's ends; with its own copy of the output's write end open,
    // exchange would never reach the end.
    close(in[0]);
    close(out[1]);
    started.pid = pid;
    started.input = in[1];
    started.output = out[0];
    return started;
}

bool readingFrom(pid_t pid, const std::string& file)
{
    std::string call = readFile("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    unsigned long fd = 0;
    struct stat waited, named;
    // While the process is blocked in a system call, the kernel lists the call's number and its
    // arguments in hexadecimal, and read's first argument is the descriptor. A process that is
    // running shows no number, so the answer is false. Device and inode are compared, so another
    // path to the same file matches too.
    return sscanf(call.c_str(), "%ld %lx", &number, &fd) == 2 && number == SYS_read &&
           stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &waited) == 0 &&
           stat(file.c_str(), &named) == 0 && waited.st_dev == named.st_dev &&
           waited.st_ino == named.st_ino;
}

StartedZant startConfirmedZant(const std::vector<std::string>& args, const ZantOptions& options)
{
    StartedZant started = startZant(args, options);
    if (started.input >= 0) {
        EXPECT_EQ(write(started.input, "\r", 1), 1) << "the Enter key: " << strerror(errno);
        close(started.input);
        // Marks the input as closed, so exchange does not write to a descriptor number that may
        // since belong to something else.
        started.input = -1;
    }
    return started;
}

ZantRun finishZant(StartedZant& started, const std::string& input)
{
    ZantRun run;
    if (started.pid < 0)
        return run;
    exchange(started.input, started.output, input, run.output);
    int wstatus = 0;
    waitpid(started.pid, &wstatus, 0);
    if (WIFEXITED(wstatus))
        run.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        run.signal = WTERMSIG(wstatus);
    // The child is reaped and exchange is done with the pipes, so the old numbers must not be used
    // by a second call.
    started = StartedZant{};
    return run;
}

std::string firstProgressLine(int fd)
{
    std::string got;
    char c;
    pollfd ready{fd, POLLIN, 0};
    // Stops at the first carriage return after " : 0x" has appeared. Reading one byte at a time
    // leaves the later output in the pipe for finishZant.
    while (got.find(" : 0x") == std::string::npos || got.back() != '\r') {
        // Each byte may take up to 20 seconds; on a timeout or the end of output the caller gets
        // what has arrived.
        if (poll(&ready, 1, 20000) != 1 || read(fd, &c, 1) != 1)
            break;
        got += c;
    }
    return got;
}

ZantRun runZant(const std::vector<std::string>& args, const ZantOptions& options)
{
    StartedZant started = startZant(args, options);
    return finishZant(started, options.input);
}

bool becomeNobody()
{
    // The user id goes last, because without root the groups could no longer be changed. Setting
    // the saved ids as well leaves no way back.
    return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
           setresuid(65534, 65534, 65534) == 0;
}

bool giveUpFileRights()
{
    const int rights[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    // Out of the bounding set, so that no program run later gets them back.
    for (int right : rights)
        if (prctl(PR_CAPBSET_DROP, right, 0, 0, 0) != 0)
            return false;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, sets) != 0)
        return false;
    for (int right : rights) {
        // Version 3 keeps the capabilities in two 32-bit words. CAP_DAC_OVERRIDE is number 1, so
        // it lies in word 0 and the mask is FFFFFFFDh.
        uint32_t kept = ~(1u << (right % 32));
        sets[right / 32].effective &= kept;
        sets[right / 32].permitted &= kept;
        sets[right / 32].inheritable &= kept;
    }
    return syscall(SYS_capset, &header, sets) == 0;
}

int runShell(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    // The output is read to its end before pclose, so a command that writes much is neither
    // blocked nor cut off. Standard error is caught only when the command itself redirects it.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, n);
    int status = pclose(pipe);
    if (output)
        *output = text;
    // A command ended by a signal gives -1, the same as a shell that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string caseName(const char* what)
{
    std::string name;
    // GoogleTest accepts only letters, digits and underscores in a parameter's name: "a-b.c"
    // becomes a_b_c. The cast is needed because isalnum is undefined for negative values.
    for (const char* p = what; *p; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

DriveFile driveHolding(const TempDir& dir, const std::string& geometry, const std::string& bytes)
{
    DriveFile drive{dir / "drive.bin", geometry};
    writeFile(drive.path, bytes);
    return drive;
}

bool lockedByAnother(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A write lock conflicts with read and write locks alike, and a zero length covers the whole
    // file. The open-file-description calls also require l_pid to be zero.
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // The kernel overwrites l_type with the kind of the lock in the way, or F_UNLCK when there is
    // none. Nothing is locked by asking, and a file that cannot be opened counts as not locked.
    bool locked = fd >= 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (fd >= 0)
        close(fd);
    return locked;
}

::testing::AssertionResult endsWith(const std::string& text, const std::string& end)
{
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "does not end with the expected text";
}

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    // No escape works inside single quotes, so a quote closes the string, adds an escaped quote
    // and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

pid_t startProgram(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& log, const std::vector<std::string>& env)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        // Opened before the folder change, so a relative log path is taken from the test's folder
        // and not from cwd.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // An empty list means the test's own environment, not an empty one.
        if (env.empty())
            execvp(args[0], args.data());
        else
            execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

bool waitProgram(pid_t pid, int seconds, int& wstatus, const std::function<void()>& whileRunning)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        // On false the program is still running and not reaped; killProgram does both.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (whileRunning)
            whileRunning();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void killProgram(pid_t pid)
{
    int wstatus;
    // SIGKILL cannot be caught, so the wait below ends. The process must not have been reaped
    // before, or its number could belong to another.
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
}

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zant-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own
    // closing zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    path = name.data();
    // Searchable by every user: a run as nobody writes no file while the file of any loop device
    // is out of its reach, as one set up in here by a test beside it would be.
    if (chmod(path.c_str(), 0755) != 0)
        ADD_FAILURE() << "chmod " << path << ": " << strerror(errno);
}

// A Mount inside this folder must be declared after it: it is then destroyed first, and rm does
// not walk into the mounted files.
TempDir::~TempDir()
{
    if (!path.empty())
        runShell("rm -rf " + shellQuoted(path));
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    // Reads to the end without asking for the size, which /proc files give as 0. A file that
    // cannot be opened reads as empty.
    bytes << file.rdbuf();
    return bytes.str();
}

std::map<std::string, std::string> folderTree(const std::string& folder,
                                              const std::vector<std::string>& leftOut)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Cuts the folder and the slash after it, so folder is passed without a trailing slash:
        // /tmp/a/b/c under /tmp/a becomes b/c. A folder in leftOut drops only its own entry, not
        // what lies below it.
        std::string path = entry.path().string().substr(folder.size() + 1);
        if (std::find(leftOut.begin(), leftOut.end(), path) == leftOut.end())
            entries[path] = entry.is_directory() ? "/" : readFile(entry.path().string());
    }
    return entries;
}

void expectDosText(const std::string& text, const std::string& name, size_t columns)
{
    size_t line = 1, column = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            ++line, ++at, column = 0;
            continue;
        }
        // A lone carriage return, line feed or tab fails here like a byte above 7Eh. The column is
        // counted only for printable characters, so with 80 columns the 81st is reported as column
        // 81.
        if (c < ' ' || c > '~' || ++column > columns) {
            ADD_FAILURE() << name << ", line " << line << ": code " << int(c) << " in column "
                          << column;
            return;
        }
    }
    // The column returns to 0 only at a CR LF pair, so anything else means that the text stops
    // within a line.
    EXPECT_EQ(column, 0u) << name << " does not end its last line";
    EXPECT_GT(line, 1u) << name << " is empty";
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    if (!file)
        ADD_FAILURE() << "cannot write " << path;
}

bool fileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string patternBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        // The byte is taken from bit 16 up, because the lowest bits of such a generator repeat
        // after a few steps.
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 16);
    }
    // Each sector starts with its own number, so a sector read from the wrong place is noticed. A
    // tail under four bytes stays unstamped: of 514 bytes only sector 0 is.
    for (size_t sector = 0; sector * 512 + 4 <= size; ++sector)
        memcpy(&bytes[sector * 512], &sector, 4);
    return bytes;
}

bool isRoot() { return geteuid() == 0; }

bool haveTool(const std::string& name)
{
    return runShell("command -v " + shellQuoted(name) + " >/dev/null 2>&1") == 0;
}

bool haveLoopDevices()
{
    return isRoot() && fileExists("/dev/loop-control") && haveTool("losetup");
}

bool Mount::mount(const std::string& arguments, const std::string& where)
{
    dir = where;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        failure = "mkdir " + dir + ": " + strerror(errno);
        return false;
    }
    // The arguments go to the shell as they are, so they can hold several options, and the caller
    // quotes any path among them.
    if (runShell("mount " + arguments + " " + shellQuoted(dir) + " 2>&1", &failure) != 0)
        return false;
    // Set only after success, so the destructor never unmounts something this object did not
    // mount.
    mounted = true;
    return true;
}

Mount::~Mount()
{
    // A busy mount refuses the plain umount; the lazy one takes it out of the tree now and
    // finishes when its last user closes it.
    if (mounted && runShell("umount " + shellQuoted(dir) + " 2>/dev/null") != 0)
        runShell("umount -l " + shellQuoted(dir));
}

void expectRunningAlone(const std::string& what)
{
    const char* alone = getenv("ZANT_CASE_ALONE");
    // Only the value FALSE fails the case; with the variable unset, as when the test program is
    // started by hand, it passes.
    EXPECT_FALSE(alone && std::string(alone) == "FALSE")
        << what << ": a case that does so runs alone, named in tests/CMakeLists.txt";
}

bool LoopDevice::attach(const std::string& file, bool readOnly, const std::string& options)
{
    expectRunningAlone("sets up a loop device");
    std::string out;
    int status = runShell(std::string("losetup -f --show ") + (readOnly ? "-r " : "") + options +
                              " " + shellQuoted(file) + " 2>&1",
                          &out);
    if (status != 0) {
        ADD_FAILURE() << "losetup: " << out;
        return false;
    }
    // The device's name, after any warning (as for a file smaller than one sector).
    size_t at = out.rfind("/dev/");
    // Takes the text from the last /dev/ to the end of its line, so a warning line followed by
    // /dev/loop3 leaves /dev/loop3.
    device = at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
    holdFd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (holdFd < 0) {
        ADD_FAILURE() << device << ": " << strerror(errno);
        return false;
    }
    // Detaching a device that is still open makes the kernel free it at the last close. It stays
    // usable through holdFd, and is released even when the test program dies.
    if (runShell("losetup -d " + shellQuoted(device)) != 0) {
        ADD_FAILURE() << "losetup -d " << device << " failed";
        return false;
    }
    return true;
}

bool LoopDevice::attachPartitioned(const std::string& file)
{
    std::string out;
    if (!attach(file, false, "-P"))
        return false;
    // Has the kernel take up the partition table again; the file must already hold a first
    // partition, whose node is checked next.
    if (runShell("partx -u " + shellQuoted(device) + " 2>&1", &out) != 0 ||
        !fileExists(device + "p1")) {
        ADD_FAILURE() << "no partitions on " << device << ": " << out;
        return false;
    }
    return true;
}

void LoopDevice::detach()
{
    // After a full attach, closing the descriptor is what frees the device. Only when attach could
    // not open it is losetup needed. Clearing both fields makes a second call harmless.
    if (holdFd >= 0)
        close(holdFd);
    else if (!device.empty())
        runShell("losetup -d " + shellQuoted(device));
    holdFd = -1;
    device.clear();
}

void writePartitionTable(const std::string& path, const std::vector<PartitionEntry>& partitions)
{
    std::string bytes = readFile(path);
    if (bytes.size() < 512 || partitions.size() > 4) {
        ADD_FAILURE() << path << " holds no sector, or the table no such partitions";
        return;
    }
    // All four entries are written, the unused ones as zeros, so nothing of an older table or
    // pattern remains. They lie at 446, 462, 478 and 494 and end where the signature begins.
    for (size_t i = 0; i < 4; ++i) {
        uint8_t entry[16] = {};
        if (i < partitions.size()) {
            // 83h is the partition type for Linux.
            entry[4] = 0x83;
            for (int b = 0; b < 4; ++b) {
                // Start and length are stored low byte first: a start of 2048 (800h) becomes 00 08
                // 00 00.
                entry[8 + b] = uint8_t(partitions[i].first >> (8 * b));
                entry[12 + b] = uint8_t(partitions[i].sectors >> (8 * b));
            }
        }
        memcpy(&bytes[446 + 16 * i], entry, 16);
    }
    bytes[510] = char(0x55);
    bytes[511] = char(0xAA);
    writeFile(path, bytes);
}

bool makeExt2Medium(const std::string& path)
{
    // The size is that of a 1.44 MB diskette, 2880 sectors. The pattern stays wherever mkfs.ext2
    // writes nothing, so those sectors are not blank.
    writeFile(path, patternBytes(1474560, 19));
    return runShell("mkfs.ext2 -q -F " + shellQuoted(path) + " >/dev/null 2>&1") == 0;
}

bool makeFatDiskette(const std::string& folder, const std::string& image)
{
    writeFile(folder + "/readme.txt", "A diskette made for the test.\r\nSecond line.\r\n\x1a");
    writeFile(folder + "/data.bin", patternBytes(300000, 11));
    writeFile(folder + "/empty.txt", "");
    std::string log;
    // The size is given in blocks of 1024 bytes, so 1440 make 2880 sectors. The image needs an
    // absolute path, because the second command changes folder before using it.
    if (runShell("mkfs.fat -C -n ZANTTEST " + shellQuoted(image) + " 1440 2>&1", &log) != 0 ||
        runShell("cd " + shellQuoted(folder) + " && mmd -i " + shellQuoted(image) + " ::/SUB && " +
                     "mcopy -i " + shellQuoted(image) + " readme.txt data.bin ::/ && mcopy -i " +
                     shellQuoted(image) + " empty.txt ::/SUB/ 2>&1",
                 &log) != 0) {
        ADD_FAILURE() << "no FAT diskette: " << log;
        return false;
    }
    return true;
}

::testing::AssertionResult soundFatDiskette(const std::string& folder, const std::string& image)
{
    std::string report, text;
    // With -n, fsck.fat only reports and leaves the image as it was. The exit status decides, and
    // the report is shown only on failure.
    if (runShell("fsck.fat -n " + shellQuoted(image) + " 2>&1", &report) != 0)
        return ::testing::AssertionFailure() << "fsck.fat: " << report;
    if (runShell("mtype -i " + shellQuoted(image) + " ::/README.TXT", &text) != 0 ||
        text != readFile(folder + "/readme.txt"))
        return ::testing::AssertionFailure() << "README.TXT reads back as: " << text;
    return ::testing::AssertionSuccess();
}

bool haveFuse()
{
    return fileExists("/dev/fuse") && haveTool("fusermount3") && isRoot();
}
