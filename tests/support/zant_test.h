// Test support: running the built program as a child process, scratch folders, files, skips.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

// The paths and reasons the build gives the tests (ZANT_BINARY, ZANT_SOURCE_DIR, ...).
#include "zant_test_values.h"

struct ZantOptions {
    std::map<std::string, std::string> env;  // added to the environment, ZANT_DRIVE_* cleared first
    std::string cwd;                         // working directory; the test's own when empty
    std::string input;                       // all of standard input, then end of input
    std::vector<int> closed;                 // standard descriptors the program starts without
    uint64_t fileSizeLimit = 0;              // RLIMIT_FSIZE in bytes, as ulimit -f sets; 0: none
    unsigned descriptorLimit = 0;            // RLIMIT_NOFILE, as ulimit -n sets; 0: unchanged
    unsigned alarmSeconds = 0;               // ends a program that hangs with SIGALRM; 0: never
    bool asNobody = false;                   // run by the user nobody, not by root (needs root)
    bool withoutFileRights = false;          // root bound by file modes like any owner (needs root)
    std::string program;                     // the program run; build/zant when empty
};

struct ZantRun {
    std::string output;  // everything written to standard output
    int status = -1;     // exit status, or -1 when a signal ended the program
    int signal = 0;      // the signal that ended it, if one did
};

// The variable that names drive n's medium, and the one that gives its geometry.
std::string driveVariable(unsigned drive);
std::string geometryVariable(unsigned drive);

// A drive backed by a file or a device.
struct DriveFile {
    std::string path;
    std::string geometry;  // C:H:S for its geometry variable, or empty to let the medium decide
};

// A run in folder cwd whose drive n is that file, given that input (Enter unless told).
ZantOptions optionsFor(const std::string& cwd, unsigned drive, const DriveFile& medium,
                       const std::string& input = "\r");
// The same drive as assignments on a command line for /bin/sh.
std::string driveAssignments(unsigned drive, const DriveFile& medium);

// Runs build/zant with the two (or any number of) arguments, with no descriptors open beyond the
// standard three.
ZantRun runZant(const std::vector<std::string>& args, const ZantOptions& options = {});

// A run started and not yet waited for: its process, and the pipes of its standard input and
// output. The program goes on only as far as its output fits the pipe until it is finished.
struct StartedZant {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};
StartedZant startZant(const std::vector<std::string>& args, const ZantOptions& options = {});

// The process is asleep in read() on its descriptor for that file, as the kernel tells in
// /proc/PID/syscall ("running" while it runs; else the call's number and arguments).
bool readingFrom(pid_t pid, const std::string& file);

// A run started as startZant starts it, Enter given at once and its input then ended: it goes
// on by itself as far as its output fits the pipe.
StartedZant startConfirmedZant(const std::vector<std::string>& args, const ZantOptions& options);

// Feeds the input, collects everything the program writes and waits for its end.
ZantRun finishZant(StartedZant& started, const std::string& input);

// The program's output from fd up to the end of its first progress line ("... : 0xNN\r"),
// waited for at most 20 s: once it is there, the run has done its first track.
std::string firstProgressLine(int fd);

// Gives up root for the user and group nobody (65534) with no other groups, as
// `setpriv --reuid=65534 --regid=65534 --clear-groups` does; false if that failed.
bool becomeNobody();

// Keeps root's identity but gives up the rights that let root pass by file modes
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), for this process and what it runs; false if that
// failed. Unlike nobody, root so bound can still ask every loop device what it serves.
bool giveUpFileRights();

// Runs a helper command (losetup, mkfs.fat, ...) through /bin/sh; returns its exit status and
// leaves its standard output in *output when given.
int runShell(const std::string& command, std::string* output = nullptr);

// A test case's description as a name GoogleTest takes: every character but letters and
// digits becomes '_'.
std::string caseName(const char* what);

// Names each test of a table by its case's `what` that way, for INSTANTIATE_TEST_SUITE_P.
struct ByWhat {
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        return caseName(info.param.what);
    }
};

// Shows a case of a table by its `what` where GoogleTest prints the parameter of a failed test,
// instead of its bytes. GoogleTest looks for it beside the case's type, which each test file
// declares in its unnamed namespace: this is that namespace, whatever file includes it.
namespace {
template <typename Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(os << c.what)
{
    return os << c.what;
}
}  // namespace

// Text as one word for /bin/sh, whatever characters it holds.
std::string shellQuoted(const std::string& text);

// A helper program (DOSBox, an emulator) started in folder cwd, found on PATH, with standard
// input from /dev/null and standard output and error into the file log; env, when not empty,
// is its whole environment. Returns its process id, or -1 when it could not be started.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::string& log, const std::vector<std::string>& env = {});
// Waits for it, calling whileRunning (when given) every few milliseconds. True, with its
// wait status, when it ended within seconds; false when it is still running then.
bool waitProgram(pid_t pid, int seconds, int& wstatus,
                 const std::function<void()>& whileRunning = {});
// Ends a program that waitProgram gave up on.
void killProgram(pid_t pid);

// A scratch folder, removed with everything in it when the test ends.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A drive's medium file, drive.bin in the folder, holding those bytes, for a drive of that
// geometry (C:H:S).
DriveFile driveHolding(const TempDir& dir, const std::string& geometry, const std::string& bytes);

// Whether another open file description holds a lock on the file, as a run holds what it writes.
bool lockedByAnother(const std::string& path);

// The text ends with that text.
::testing::AssertionResult endsWith(const std::string& text, const std::string& end);

// A file system mounted for one test, unmounted however the test ends. mount runs
// `mount ARGUMENTS WHERE`, making the folder where when it is missing; false, with mount's
// words in failure, when that does not work.
struct Mount {
    Mount() = default;
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mount(const std::string& arguments, const std::string& where);
    std::string dir;
    std::string failure;
    bool mounted = false;
};

// Fails the case where ctest runs it beside others, saying what it does that may not be done
// then: set up a loop device, or change a setting of the whole machine. (tests/CMakeLists.txt
// tells each case in ZANT_CASE_ALONE whether it runs alone.)
void expectRunningAlone(const std::string& what);

// A loop device over a file, or over another loop device, for one test. It is detached at once
// while the test holds it open, which leaves the kernel to free it when its last user closes
// it: at detach(), or when the test ends, even when it is killed.
struct LoopDevice {
    LoopDevice() = default;
    ~LoopDevice() { detach(); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    // options: more for losetup, as "-o 1048576 --sizelimit 1474560" for a range of the file.
    bool attach(const std::string& file, bool readOnly = false, const std::string& options = "");
    // With the partitions of the file's partition table as devices <device>p1, <device>p2, ...:
    // found by the kernel (losetup -P), or by partx where the kernel reads no such table itself.
    bool attachPartitioned(const std::string& file);
    void detach();
    std::string device;
    int holdFd = -1;
};

// DOS text: every line ends in carriage return and line feed; none is wider than columns or
// holds anything but printable ASCII. Fails the test at the first line that does not.
void expectDosText(const std::string& text, const std::string& name, size_t columns = 80);

// A partition table (MBR) in the first sector of the file: one primary partition of each
// (first sector, sectors), of type 83h, and the 55h AAh signature; the rest of the sector kept.
struct PartitionEntry {
    uint32_t first, sectors;
};
void writePartitionTable(const std::string& path, const std::vector<PartitionEntry>& partitions);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// Every entry under the folder but those named in leftOut: its path from there, and its bytes
// or "/" for a folder.
std::map<std::string, std::string> folderTree(const std::string& folder,
                                              const std::vector<std::string>& leftOut = {});

// Bytes that differ in every sector: sector n of the medium starts with its number.
std::string patternBytes(size_t size, uint32_t seed = 1);

// A 1.44 MB file holding an empty ext2 file system, made by mkfs.ext2; the blocks it does not use
// hold bytes of their own, so that a write into them shows. False when mkfs.ext2 fails.
bool makeExt2Medium(const std::string& path);

// A 1.44 MB FAT12 diskette in the file image, made with mkfs.fat and mtools from files it
// leaves in folder: a text with DOS line ends, data of several clusters, a folder holding an
// empty file. False, with a failure reported, when the tools fail.
bool makeFatDiskette(const std::string& folder, const std::string& image);
// The diskette in image is a sound FAT file system holding that text.
::testing::AssertionResult soundFatDiskette(const std::string& folder, const std::string& image);

bool isRoot();
bool haveTool(const std::string& name);
bool haveLoopDevices();
bool haveFuse();

// Skips the test, saying why; where ZANT_REQUIRE_ALL_TESTS is set (CI), fails it instead,
// so a machine that should run everything cannot pass by skipping.
#define ZANT_REQUIRE(condition, why)                                                   \
    do {                                                                               \
        if (!(condition)) {                                                            \
            if (getenv("ZANT_REQUIRE_ALL_TESTS"))                                      \
                FAIL() << "required but unavailable: " << (why);                       \
            GTEST_SKIP() << (why);                                                     \
        }                                                                              \
    } while (0)

// What tests in several files need, each with its reason.
#define REQUIRE_LOOP_DEVICES() \
    ZANT_REQUIRE(haveLoopDevices(), "loop devices need root, /dev/loop-control and losetup")
#define REQUIRE_FUSE() \
    ZANT_REQUIRE(haveFuse(), "the bad-sector file system needs root, /dev/fuse and fusermount3")
#define REQUIRE_EXT2() ZANT_REQUIRE(haveTool("mkfs.ext2"), "needs mkfs.ext2 (e2fsprogs)")
#define REQUIRE_FAT_TOOLS()                                                        \
    ZANT_REQUIRE(haveTool("mkfs.fat") && haveTool("mcopy") && haveTool("fsck.fat"), \
                 "mkfs.fat, mtools and fsck.fat are needed for a real diskette")
