// A drive medium with bad sectors: starting and stopping the bad-sector file system.
#include "bad_sector_disk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "zant_test.h"

namespace {

// Joins the numbers with commas, so {8, 9} becomes "8,9". An empty list gives an empty string, and
// start() then still passes the option with nothing after its equals sign.
std::string sectorList(const std::vector<uint64_t>& sectors)
{
    std::string text;
    for (uint64_t sector : sectors)
        text += (text.empty() ? "" : ",") + std::to_string(sector);
    return text;
}

// Waits up to `seconds` for the process to end; true once it has been reaped.
bool reap(pid_t pid, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended too.
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        // Tested after waitpid, so even a wait of zero seconds polls once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Returns the child's pid, or -1 with errno set by fork. The argv pointers borrow the strings in
// args, and the array is built before the fork so that the child need not allocate memory.
pid_t launch(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Should the test die without unmounting, the file system ends and unmounts itself.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl. If the parent was gone
        // before that, the child has a new parent by now and must leave by itself.
        if (getppid() != parent)
            _exit(1);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; start() reports the 127 as the status.
        _exit(127);
    }
    return pid;
}

} // namespace

bool BadSectorDisk::start(const std::string& backing, const std::string& mountDirectory,
                          const std::vector<uint64_t>& badReads,
                          const std::vector<uint64_t>& badWrites,
                          const std::string& loseWritesAt)
{
    const std::string program = ZANT_BAD_SECTOR_FS;
    if (program.empty()) {
        error = "the bad-sector file system was not built: libfuse3 was not found";
        return false;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        error = "/dev/fuse is missing or not accessible: " + std::string(strerror(errno));
        return false;
    }
    // A second launch would overwrite pid and lose track of the running child.
    if (pid > 0) {
        error = "the bad-sector file system is already running";
        return false;
    }
    if (mkdir(mountDirectory.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make " + mountDirectory + ": " + strerror(errno);
        return false;
    }
    mountDir = mountDirectory;
    std::vector<std::string> args{program, "--bad-read=" + sectorList(badReads),
                                  "--bad-write=" + sectorList(badWrites)};
    if (!loseWritesAt.empty())
        args.push_back("--lose-writes=" + loseWritesAt);
    args.push_back(backing);
    args.push_back(mountDir);
    pid = launch(args);
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        return false;
    }

    const std::string image = mountDir + "/disk.img";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has already reaped the child, so its number may be reused; clearing pid
            // keeps the destructor from signalling it.
            pid = -1;
            // A child killed by a signal has no exit code and is shown as -1.
            error = "the bad-sector file system ended before mounting (status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
            return false;
        }
        struct stat info;
        // The image showing up as a regular file is the sign that the mount is ready; until then a
        // failing stat just means another poll.
        if (stat(image.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            path = image;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "the bad-sector file system did not mount " + mountDir + " within 10 seconds";
    return false;  // the destructor stops it
}

// A clean unmount ends the file system by itself. When a file on it is still open (a loop
// device, say), the mount is detached lazily and the file system told to end.
BadSectorDisk::~BadSectorDisk()
{
    // kill() with 0 or -1 would signal a whole group of processes instead of one child.
    if (pid <= 0)
        return;
    bool unmounted = runShell("fusermount3 -u -q " + shellQuoted(mountDir) + " 2>/dev/null") == 0;
    if (unmounted && reap(pid, 5))
        return;
    if (!unmounted)
        runShell("umount -l " + shellQuoted(mountDir) + " 2>/dev/null");
    kill(pid, SIGTERM);
    if (reap(pid, 5))
        return;
    // SIGKILL cannot be caught or ignored. The last wait is bounded as well, so the three waits
    // together take about 15 seconds at most.
    kill(pid, SIGKILL);
    reap(pid, 5);
}
