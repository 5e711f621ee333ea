// The transfer engine through the built program: screens, image layout, failed tracks, limits,
// partial copies, refusals and image files that cannot be used.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "bad_sector_disk.h"
#include "expected_output.h"
#include "zant_test.h"

namespace {

::testing::AssertionResult endsWith(const std::string& text, const std::string& end)
{
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "does not end with the expected text";
}

// --- what a file-backed drive answers -------------------------------------------------------

struct MediumModel {
    unsigned cylinders, heads, sectors;
    std::string bytes;
};

// Requests no BIOS register can hold get 01h; a track the medium does not hold in full, 04h,
// with the whole sectors that it does hold read or written.
DriveAnswers driveFile(const MediumModel& m, const Disk& s)
{
    Disk geometry{0, m.cylinders, m.heads, m.sectors};
    size_t bytes = m.bytes.size();
    return [geometry, bytes, s](unsigned track, unsigned head) {
        if (s.drive > 255 || track > 1023 || head > 255 || s.sectors > 255)
            return TrackAnswer{0x01, {}};
        if (track >= geometry.tracks || head >= geometry.heads)
            return TrackAnswer{0x04, {}};
        size_t first = trackOffset(geometry, track, head), present = 0;
        while (present < s.sectors && present < geometry.sectors &&
               first + (present + 1) * 512 <= bytes)
            ++present;
        return TrackAnswer{present == s.sectors ? 0u : 0x04u, sectorsFrom(first, present)};
    };
}

// --- tracks that fail, limits, partial copies, large counts, large drive numbers ----------

struct TrackCase {
    const char* what;
    TransferType direction;
    const char* disk;
    const char* geometry;  // of the drive's medium
    size_t mediumBytes;    // the medium file may hold less than its geometry
    size_t imageBytes;     // ImageToDisk only
    const char* shown;     // a part of the screen, spelled out as a check of the model
};

constexpr size_t S = 512;
constexpr size_t Record = 9 * S;  // a track record of nine sectors

const TrackCase trackCases[] = {
    {"one failed track, four of its sectors read", DiskToImage, "0:3:1:9", "3:1:9", 22 * S, 0,
     "Track 1, Head 0 : 0x00\rTrack 2, Head 0 : 0x04\r\n\nCopy Completed with 1 errors\n"},
    {"failed tracks between good ones", DiskToImage, "0:3:2:9", "3:1:9", 27 * S, 0,
     "Track 0, Head 0 : 0x00\rTrack 0, Head 1 : 0x04\r\nTrack 1, Head 0 : 0x00\r"},
    {"17 failed tracks", DiskToImage, "0:17:2:1", "17:1:1", 17 * S, 0,
     "Track 16, Head 1 : 0x04\r\n\nCopy Completed with 17 errors\n"},
    {"18th failed track", DiskToImage, "0:18:2:1", "18:1:1", 18 * S, 0,
     "Track 17, Head 0 : 0x00\rTrack 17, Head 1 : 0x04\r\nCopy aborted: Too many errors\n"},
    {"every read fails", DiskToImage, "0:20:1:9", "20:1:9", 0, 0,
     "Track 16, Head 0 : 0x04\r\nTrack 17, Head 0 : 0x04\r\nCopy aborted: Too many errors\n"},
    {"one failed track, four of its sectors written", ImageToDisk, "0:3:1:9", "3:1:9", 22 * S,
     27 * S, "Track 2, Head 0 : 0x04\r\n\nCopy Completed with 1 errors\n"},
    {"failed writes between good ones", ImageToDisk, "0:3:2:9", "3:1:9", 27 * S, 54 * S,
     "Track 2, Head 1 : 0x04\r\n\nCopy Completed with 3 errors\n"},
    {"17 failed writes", ImageToDisk, "0:17:2:1", "17:1:1", 17 * S, 34 * S,
     "Track 16, Head 1 : 0x04\r\n\nCopy Completed with 17 errors\n"},
    {"18th failed write", ImageToDisk, "0:20:2:1", "20:1:1", 20 * S, 40 * S,
     "Track 17, Head 1 : 0x04\r\nCopy aborted: Too many errors\n"},
    {"every write fails", ImageToDisk, "0:20:1:9", "20:1:9", 0, 180 * S,
     "Track 17, Head 0 : 0x04\r\nCopy aborted: Too many errors\n"},

    {"empty image", ImageToDisk, "0:2:2:9", "2:2:9", 36 * S, 0, "<Enter>\r\nPartial Copy Complete\n"},
    {"one record onto two heads", ImageToDisk, "0:1:2:9", "1:2:9", 18 * S, 9 * S,
     "<Enter>\rTrack 0, Head 0 : 0x00\r\nPartial Copy Complete\n"},
    {"one and a half records", ImageToDisk, "0:2:2:9", "2:2:9", 36 * S, 13 * S + 256,
     "Track 0, Head 1 : 0x00\r\nPartial Copy Complete\n"},
    {"partial copy after failed tracks", ImageToDisk, "0:2:2:9", "2:1:9", 18 * S, 27 * S,
     "Track 0, Head 1 : 0x04\r\nTrack 1, Head 0 : 0x00\r\nPartial Copy Complete\n"},
    {"image longer than the disk", ImageToDisk, "0:1:2:9", "2:2:9", 36 * S, 54 * S,
     "Track 0, Head 1 : 0x00\r\nCopy Complete\n"},

    {"32768 tracks, beyond the medium", DiskToImage, "0:32768:1:1", "2:1:1", 2 * S, 0,
     "Track 1, Head 0 : 0x00\rTrack 2, Head 0 : 0x04\r\n"},
    {"40000 tracks, beyond the BIOS", DiskToImage, "0:40000:1:1", "1024:1:1", 1024 * S, 0,
     "Track 1023, Head 0 : 0x00\rTrack 1024, Head 0 : 0x01\r\n"},
    {"40000 heads, beyond the BIOS", DiskToImage, "0:1:40000:1", "1:256:1", 256 * S, 0,
     "Track 0, Head 255 : 0x00\rTrack 0, Head 256 : 0x01\r\n"},
    {"32768 tracks written", ImageToDisk, "0:32768:1:1", "2:1:1", 2 * S, 40 * S,
     "Track 19, Head 0 : 0x04\r\nCopy aborted: Too many errors\n"},
    {"65535 tracks from a short image", ImageToDisk, "0:65535:1:1", "2:1:1", 2 * S, 3 * S,
     "Track 2, Head 0 : 0x04\r\n\nPartial Copy Complete\n"},
    {"65535 heads written", ImageToDisk, "0:1:65535:1", "1:256:1", 256 * S, 300 * S,
     "Track 0, Head 273 : 0x01\r\nCopy aborted: Too many errors\n"},

    {"drive 256 read, not drive 0", DiskToImage, "256:2:1:9", "2:1:9", 18 * S, 0,
     "Track 1, Head 0 : 0x01\r\n\nCopy Completed with 2 errors\n"},
    {"drive 256 written, not drive 0", ImageToDisk, "256:2:1:9", "2:1:9", 18 * S, 18 * S,
     "Track 0, Head 0 : 0x01\r\n"},
    {"drive 384, not drive 128", DiskToImage, "384:18:1:1", "18:1:1", 18 * S, 0,
     "Track 17, Head 0 : 0x01\r\nCopy aborted: Too many errors\n"},
};

void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.what; }

class TrackTransfer : public ::testing::TestWithParam<TrackCase> {};

// The drive variable named is that of the low byte, so a drive number cut to 8 bits would
// reach this medium.
TEST_P(TrackTransfer, ShowsEveryTrackAndLeavesTheLayout)
{
    const TrackCase& c = GetParam();
    TempDir dir;
    Disk disk = parseDisk(c.disk);
    MediumModel medium{};
    ASSERT_EQ(sscanf(c.geometry, "%u:%u:%u", &medium.cylinders, &medium.heads, &medium.sectors), 3);
    medium.bytes = patternBytes(c.mediumBytes, 1);
    DriveFile drive{dir / "drive.bin", c.geometry};
    writeFile(drive.path, medium.bytes);
    ZantOptions options = optionsFor(dir.path, disk.drive % 256, drive);

    ExpectedRun expected;
    ZantRun run;
    if (c.direction == DiskToImage) {
        expected = expectDiskToImage(disk, "COPY.IMG", medium.bytes, driveFile(medium, disk));
        run = runZant({c.disk, "COPY"}, options);
        EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), expected.image)) << "image";
        EXPECT_TRUE(sameBytes(readFile(drive.path), medium.bytes)) << "drive";
    } else {
        std::string image = patternBytes(c.imageBytes, 7);
        writeFile(dir / "COPY.IMG", image);
        expected =
            expectImageToDisk(disk, "COPY.IMG", image, medium.bytes, driveFile(medium, disk));
        run = runZant({"COPY.IMG", c.disk}, options);
        EXPECT_TRUE(sameBytes(readFile(drive.path), expected.medium)) << "drive";
        EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), image)) << "image";
    }
    EXPECT_NE(expected.output.find(c.shown), std::string::npos) << "the case's own text";
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackTransfer, ::testing::ValuesIn(trackCases), ByWhat());

// --- clean runs, byte for byte --------------------------------------------------------------

// The one place where a whole screen is spelled out rather than taken from the model of a run,
// so that the model's own texts are checked too.
const char cleanTracks[] =
    "Track 0, Head 0 : 0x00\rTrack 0, Head 1 : 0x00\rTrack 1, Head 0 : 0x00\r"
    "Track 1, Head 1 : 0x00\r\nCopy Complete\n";

TEST(CleanRun, DiskToImageShowsEveryLineAndEmptiesAnOldImage)
{
    TempDir dir;
    std::string disk = patternBytes(36 * S, 3);
    DriveFile drive{dir / "drive.bin", "2:2:9"};
    writeFile(drive.path, disk);
    writeFile(dir / "FLOPPY.IMG", patternBytes(100 * S, 9));

    ZantRun run = runZant({"0:2:2:9", "floppy"}, optionsFor(dir.path, 0, drive));
    EXPECT_EQ(run.output, "Source: BIOS Drive: 0 [2:2:9]\nTarget: Image File: FLOPPY.IMG\n"
                          "<Enter>\r" + std::string(cleanTracks));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(sameBytes(readFile(dir / "FLOPPY.IMG"), disk));
}

TEST(CleanRun, NewImageIsAnOrdinaryFileWithTheUmaskApplied)
{
    TempDir dir;
    DriveFile drive{dir / "drive.bin", "1:1:9"};
    writeFile(drive.path, patternBytes(9 * S));
    mode_t mask = umask(0);
    umask(mask);

    ZantRun run = runZant({"0:1:1:9", "NEW"}, optionsFor(dir.path, 0, drive));
    ASSERT_EQ(run.status, 0) << run.output;
    struct stat info;
    ASSERT_EQ(stat((dir / "NEW.IMG").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
}

TEST(CleanRun, ImageToDiskShowsEveryLine)
{
    TempDir dir;
    std::string image = patternBytes(36 * S, 4);
    DriveFile drive{dir / "drive.bin", "2:2:9"};
    writeFile(drive.path, std::string(36 * S, '\0'));
    writeFile(dir / "FLOPPY.IMG", image);

    ZantRun run = runZant({"floppy", "0:2:2:9"}, optionsFor(dir.path, 0, drive));
    EXPECT_EQ(run.output, "Source: Image File: FLOPPY.IMG\nTarget: BIOS Drive: 0 [2:2:9]\n"
                          "<Enter>\r" + std::string(cleanTracks));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(sameBytes(readFile(drive.path), image));
}

// Line ends and the end-of-file character are data like any other byte.
TEST(CleanRun, CarriageReturnLineFeedAndEndOfFileBytesRoundTrip)
{
    TempDir dir;
    std::string image = patternBytes(18 * S, 5);
    const char controlBytes[] = {0x0D, 0x0A, 0x1A, 0x0D, 0x0D, 0x0A, 0x0A, 0x1A, 0x1A, 0x0A, 0x0D};
    for (size_t i = 0; i < image.size(); i += 7)
        image.replace(i, 1, 1, controlBytes[(i / 7) % sizeof controlBytes]);
    image.replace(image.size() - 3, 3, "\r\n\x1a");
    image.replace(600, 1024, std::string(1024, '\x1a'));
    writeFile(dir / "SOURCE.IMG", image);
    DriveFile drive{dir / "drive.bin", "1:2:9"};
    writeFile(drive.path, std::string(18 * S, '\0'));

    ZantRun written = runZant({"SOURCE.IMG", "0:1:2:9"}, optionsFor(dir.path, 0, drive));
    ASSERT_EQ(written.status, 0) << written.output;
    EXPECT_TRUE(sameBytes(readFile(drive.path), image));
    ZantRun read = runZant({"0:1:2:9", "AGAIN.IMG"}, optionsFor(dir.path, 0, drive));
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_TRUE(sameBytes(readFile(dir / "AGAIN.IMG"), image));
}

// Writes bytes into a FIFO in pieces of 1000, once a reader has opened it; gives up after 5 s.
pid_t feedInPieces(const std::string& fifo, const std::string& bytes)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int fd = -1;
    for (int waited = 0; fd < 0 && waited < 500; ++waited) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            usleep(10000);
    }
    if (fd < 0 || fcntl(fd, F_SETFL, 0) != 0)
        _exit(1);
    for (size_t at = 0; at < bytes.size(); at += 1000) {
        size_t piece = std::min<size_t>(1000, bytes.size() - at);
        if (write(fd, bytes.data() + at, piece) != ssize_t(piece))
            _exit(1);
        usleep(10000);
    }
    _exit(0);
}

// An image that arrives in small pieces, as through a pipe, still fills each track whole.
TEST(CleanRun, ImageFromAPipeIsReadARecordAtATime)
{
    TempDir dir;
    std::string image = patternBytes(27 * S, 14);
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    DriveFile drive{dir / "drive.bin", "3:1:9"};
    writeFile(drive.path, std::string(27 * S, '\0'));
    pid_t feeder = feedInPieces(dir / "PIPE.IMG", image);
    ASSERT_GT(feeder, 0);

    ZantRun run = runZant({"PIPE.IMG", "0:3:1:9"}, optionsFor(dir.path, 0, drive));
    int status = -1;
    waitpid(feeder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the feeder failed";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, expectedRun(ImageToDisk, {0, 3, 1, 9}, "PIPE.IMG", allGood).output);
    EXPECT_TRUE(sameBytes(readFile(drive.path), image));
}

// --- a FIFO as image --------------------------------------------------------------------------

// The reader of a FIFO, opened before the program starts: reads up to `keep` bytes, leaves, and
// stores what it read in the file `into`. Gives up after 20 s without data.
pid_t readFifo(int fd, size_t keep, const std::string& into)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Until a writer has come, a read would find the end of the FIFO at once.
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 20000) != 1 || fcntl(fd, F_SETFL, 0) != 0)
        _exit(1);
    std::string got;
    char chunk[4096];
    while (got.size() < keep) {
        ssize_t n = read(fd, chunk, std::min(sizeof chunk, keep - got.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(chunk, size_t(n));
    }
    close(fd);
    int out = open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || write(out, got.data(), got.size()) != ssize_t(got.size()))
        _exit(1);
    _exit(0);
}

// Written to a FIFO, the image goes to its reader; a reader that leaves, or none at all, ends
// the run with a message instead of a program that waits for ever on itself.
struct FifoCase {
    const char* what;
    bool reader;
    size_t keep;  // bytes the reader takes before it leaves
    int status;
    std::string ending;
};

const Disk fifoDisk{0, 40, 2, 9};

const FifoCase fifoCases[] = {
    {"reader_takes_everything", true, SIZE_MAX, 0, progressLine(39, 1, 0) + completion(0)},
    {"reader_leaves_after_three_records", true, 3 * Record, 2, "\r" + writeFailed},
    {"reader_leaves_at_once", true, 0, 2, "\r" + writeFailed},
    {"no_reader", false, 0, 1, announcement(DiskToImage, fifoDisk, "PIPE.IMG") + creatFailed},
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.what; }

class FifoImage : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoImage, ReaderThatLeavesOrIsMissingEndsTheRun)
{
    const FifoCase& c = GetParam();
    TempDir dir;
    std::string disk = patternBytes(80 * Record, 16);
    DriveFile drive{dir / "drive.bin", "40:2:9"};
    writeFile(drive.path, disk);
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    pid_t reader = -1;
    if (c.reader) {
        int fd = open((dir / "PIPE.IMG").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        reader = readFifo(fd, c.keep, dir / "read.bin");
        close(fd);
        ASSERT_GT(reader, 0);
    }
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.alarmSeconds = 20;
    ZantRun run = runZant({"0:40:2:9", "PIPE"}, options);
    EXPECT_EQ(run.signal, 0) << "ended by a signal (SIGALRM: it waited for ever)";
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(endsWith(run.output, c.ending)) << run.output;
    if (c.reader) {
        int status = -1;
        waitpid(reader, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader failed";
        EXPECT_TRUE(sameBytes(readFile(dir / "read.bin"), disk.substr(0, c.keep)));
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, FifoImage, ::testing::ValuesIn(fifoCases), ByWhat());

// --- progress as it is made -----------------------------------------------------------------

// The process is asleep in read() on its descriptor for that file, as the kernel tells in
// /proc/PID/syscall ("running" while it runs; else the call's number and arguments).
bool readingFrom(pid_t pid, const std::string& file)
{
    std::string call = readFile("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    unsigned long fd = 0;
    struct stat waited, named;
    return sscanf(call.c_str(), "%ld %lx", &number, &fd) == 2 && number == SYS_read &&
           stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &waited) == 0 &&
           stat(file.c_str(), &named) == 0 && waited.st_dev == named.st_dev &&
           waited.st_ino == named.st_ino;
}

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
TEST(Progress, EachLineReachesAPipeWhileTheNextTrackIsAwaited)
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
    DriveFile drive{dir / "drive.bin", "3:1:9"};
    writeFile(drive.path, std::string(3 * Record, '\0'));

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

// --- a real diskette ------------------------------------------------------------------------

class Diskette : public ::testing::TestWithParam<bool> {};

// Imaged as drive 0, written back onto a blank drive 1 (a file, or a loop device over one).
TEST_P(Diskette, CopiesThroughAnImageByteForByte)
{
    bool onLoopDevice = GetParam();
    REQUIRE_FAT_TOOLS();
    if (onLoopDevice)
        REQUIRE_LOOP_DEVICES();
    TempDir dir;
    std::string original = dir / "original.img", blank = dir / "blank.img";
    ASSERT_TRUE(makeFatDiskette(dir.path, original));
    writeFile(blank, std::string(1474560, '\0'));

    ZantRun imaged = runZant({"0:80:2:18", "FLOPPY"}, optionsFor(dir.path, 0, {original, ""}));
    EXPECT_EQ(imaged.status, 0);
    EXPECT_EQ(imaged.output,
              expectedRun(DiskToImage, {0, 80, 2, 18}, "FLOPPY.IMG", allGood).output);
    std::string disk = readFile(original);
    ASSERT_TRUE(sameBytes(readFile(dir / "FLOPPY.IMG"), disk));

    LoopDevice loop;
    std::string target = blank;
    if (onLoopDevice) {
        ASSERT_TRUE(loop.attach(blank));
        target = loop.device;
    }
    ZantRun written = runZant({"FLOPPY.IMG", "1:80:2:18"}, optionsFor(dir.path, 1, {target, ""}));
    loop.detach();
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.output,
              expectedRun(ImageToDisk, {1, 80, 2, 18}, "FLOPPY.IMG", allGood).output);
    EXPECT_TRUE(sameBytes(readFile(blank), disk));
    EXPECT_TRUE(soundFatDiskette(dir.path, blank));
}

INSTANTIATE_TEST_SUITE_P(Targets, Diskette, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LoopDevice" : "File"; });

// --- the confirmation -----------------------------------------------------------------------

struct RefusalCase {
    const char* what;
    TransferType direction;
    const char* input;
    size_t inputSize;
};

const RefusalCase refusalCases[] = {
    {"x", DiskToImage, "x", 1},        {"end_of_input", DiskToImage, "", 0},
    {"line_feed", DiskToImage, "\n", 1}, {"escape", DiskToImage, "\x1b\r", 2},
    {"nul", DiskToImage, "\0\r", 2},     {"x_to_disk", ImageToDisk, "x", 1},
    {"end_of_input_to_disk", ImageToDisk, "", 0},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, LeavesTheImageAndTheDriveUntouched)
{
    const RefusalCase& c = GetParam();
    TempDir dir;
    std::string disk = patternBytes(18 * S, 2), image = patternBytes(30 * S, 6);
    DriveFile drive{dir / "drive.bin", "1:2:9"};
    writeFile(drive.path, disk);
    writeFile(dir / "OLD.IMG", image);
    Disk geometry{0, 1, 2, 9};

    ZantRun run = runZant(transferArguments(c.direction, "0:1:2:9", "OLD.IMG"),
                          optionsFor(dir.path, 0, drive, std::string(c.input, c.inputSize)));
    EXPECT_EQ(run.output, announcement(c.direction, geometry, "OLD.IMG") + copyAborted);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(sameBytes(readFile(dir / "OLD.IMG"), image));
    EXPECT_TRUE(sameBytes(readFile(drive.path), disk));
}

INSTANTIATE_TEST_SUITE_P(Keys, Refusal, ::testing::ValuesIn(refusalCases), ByWhat());

// Whatever follows the key in a pipe is left for the next program to read.
TEST(Confirmation, TakesOnlyItsOwnByteFromTheInput)
{
    TempDir dir;
    DriveFile drive{dir / "drive.bin", "1:1:9"};
    writeFile(drive.path, patternBytes(9 * S));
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

// --- image files that cannot be used --------------------------------------------------------

enum ImageKind { Missing, MissingFolder, Folder, DriveItself, HardLinkToDrive, SymlinkToDrive };

struct UnusableCase {
    const char* what;
    TransferType direction;
    ImageKind kind;
};

const UnusableCase unusableCases[] = {
    {"missing_image", ImageToDisk, Missing},
    {"missing_folder", DiskToImage, MissingFolder},
    {"folder_as_new_image", DiskToImage, Folder},
    {"folder_as_image_to_write", ImageToDisk, Folder},
    {"drive_itself_read", DiskToImage, DriveItself},
    {"drive_itself_written", ImageToDisk, DriveItself},
    {"hard_link_read", DiskToImage, HardLinkToDrive},
    {"hard_link_written", ImageToDisk, HardLinkToDrive},
    {"symlink_read", DiskToImage, SymlinkToDrive},
    {"symlink_written", ImageToDisk, SymlinkToDrive},
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.what; }

class UnusableImage : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableImage, IsRefusedAfterTheConfirmationWithTheDriveUntouched)
{
    const UnusableCase& c = GetParam();
    TempDir dir;
    std::string disk = patternBytes(18 * S, 2);
    std::string name = c.kind == MissingFolder ? "NOWHERE/COPY.IMG" : "COPY.IMG";
    DriveFile drive{dir / "drive.bin", "1:2:9"};
    if (c.kind == DriveItself)
        drive.path = dir / name;
    writeFile(drive.path, disk);
    int made = 0;
    if (c.kind == Folder)
        made = mkdir((dir / name).c_str(), 0755);
    if (c.kind == HardLinkToDrive)
        made = link(drive.path.c_str(), (dir / name).c_str());
    if (c.kind == SymlinkToDrive)
        made = symlink(drive.path.c_str(), (dir / name).c_str());
    ASSERT_EQ(made, 0) << strerror(errno);

    ZantRun run =
        runZant(transferArguments(c.direction, "0:1:2:9", name), optionsFor(dir.path, 0, drive));
    EXPECT_EQ(run.output, imageRefused(c.direction, {0, 1, 2, 9}, name).output);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(sameBytes(readFile(drive.path), disk));
    if (c.kind == Missing || c.kind == MissingFolder) {
        EXPECT_FALSE(fileExists(dir / name));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnusableImage, ::testing::ValuesIn(unusableCases), ByWhat());

// A block device is the drive's medium under any name: its own node, or another node of it.
TEST(UnusableImage, DeviceBehindTheDriveIsRefusedUnderAnyName)
{
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    std::string disk = patternBytes(18 * S, 2);
    writeFile(dir / "backing.bin", disk);
    LoopDevice loop;
    ASSERT_TRUE(loop.attach(dir / "backing.bin"));
    struct stat device;
    ASSERT_EQ(stat(loop.device.c_str(), &device), 0);
    ASSERT_EQ(symlink(loop.device.c_str(), (dir / "LINK.IMG").c_str()), 0);
    ASSERT_EQ(mknod((dir / "NODE.IMG").c_str(), S_IFBLK | 0600, device.st_rdev), 0);
    int probe = open((dir / "NODE.IMG").c_str(), O_RDONLY);
    ZANT_REQUIRE(probe >= 0, "device nodes cannot be opened in the scratch folder");
    close(probe);

    DriveFile drive{loop.device, "1:2:9"};
    for (const char* name : {"LINK.IMG", "NODE.IMG"}) {
        ZantRun read = runZant({"0:1:2:9", name}, optionsFor(dir.path, 0, drive));
        EXPECT_EQ(read.output, announcement(DiskToImage, {0, 1, 2, 9}, name) + creatFailed);
        EXPECT_EQ(read.status, 1);
        ZantRun written = runZant({name, "0:1:2:9"}, optionsFor(dir.path, 0, drive));
        EXPECT_EQ(written.output,
                  announcement(ImageToDisk, {0, 1, 2, 9}, name) + openFailed);
        EXPECT_EQ(written.status, 1);
    }
    loop.detach();
    EXPECT_TRUE(sameBytes(readFile(dir / "backing.bin"), disk));
}

// A loop device and the file behind it are one medium: neither may be the other's image. So is a
// loop device stacked on another, with the file at the bottom of the stack.
TEST(UnusableImage, FileBehindALoopDeviceIsItsMedium)
{
    REQUIRE_LOOP_DEVICES();
    for (bool stacked : {false, true}) {
        SCOPED_TRACE(stacked ? "a loop device over a loop device over the file" : "a loop device over the file");
        TempDir dir;
        std::string disk = patternBytes(18 * S, 3);
        writeFile(dir / "DISK.IMG", disk);
        LoopDevice bottom, top;
        ASSERT_TRUE(bottom.attach(dir / "DISK.IMG"));
        if (stacked) {
            ASSERT_TRUE(top.attach(bottom.device));
        }
        std::string device = stacked ? top.device : bottom.device;
        ASSERT_EQ(symlink(device.c_str(), (dir / "LOOP.DEV").c_str()), 0);

        // The drive is the loop device; the image named is the file behind it.
        DriveFile loop{device, "1:2:9"};
        ZantRun read = runZant({"0:1:2:9", "DISK.IMG"}, optionsFor(dir.path, 0, loop));
        EXPECT_EQ(read.output, announcement(DiskToImage, {0, 1, 2, 9}, "DISK.IMG") + creatFailed);
        EXPECT_EQ(read.status, 1);
        ZantRun written = runZant({"DISK.IMG", "0:1:2:9"}, optionsFor(dir.path, 0, loop));
        EXPECT_EQ(written.output, announcement(ImageToDisk, {0, 1, 2, 9}, "DISK.IMG") + openFailed);
        EXPECT_EQ(written.status, 1);

        // The drive is the file; the image named is the loop device over it.
        DriveFile file{dir / "DISK.IMG", "1:2:9"};
        ZantRun back = runZant({"LOOP.DEV", "0:1:2:9"}, optionsFor(dir.path, 0, file));
        EXPECT_EQ(back.output, announcement(ImageToDisk, {0, 1, 2, 9}, "LOOP.DEV") + openFailed);
        EXPECT_EQ(back.status, 1);
        ZantRun into = runZant({"0:1:2:9", "LOOP.DEV"}, optionsFor(dir.path, 0, file));
        EXPECT_EQ(into.output, announcement(DiskToImage, {0, 1, 2, 9}, "LOOP.DEV") + creatFailed);
        EXPECT_EQ(into.status, 1);
        top.detach();
        bottom.detach();
        EXPECT_TRUE(sameBytes(readFile(dir / "DISK.IMG"), disk));
    }
}

// Named by the drive's variable before it exists, the new image is the drive's medium once it is
// made: it is refused, and the empty file the run made is removed again.
TEST(UnusableImage, NewFileThatIsTheDrivesMediumIsRemovedAgain)
{
    TempDir dir;
    ASSERT_EQ(symlink((dir / "NEW.IMG").c_str(), (dir / "drive.link").c_str()), 0);
    for (const char* drivePath : {"NEW.IMG", "drive.link"}) {
        SCOPED_TRACE(drivePath);
        ZantRun run =
            runZant({"0:1:2:9", "new"}, optionsFor(dir.path, 0, {dir / drivePath, "1:2:9"}));
        EXPECT_EQ(run.output, announcement(DiskToImage, {0, 1, 2, 9}, "NEW.IMG") + creatFailed);
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(fileExists(dir / "NEW.IMG")) << "the refused image was left behind";
    }
}

// The progress text must not land in the image: the file standard output goes to is refused
// as the image, whether the shell emptied it first or appends to it.
TEST(UnusableImage, FileThatStandardOutputGoesToIsRefused)
{
    TempDir dir;
    DriveFile drive{dir / "drive.bin", "1:2:9"};
    writeFile(drive.path, patternBytes(18 * S, 2));
    const struct {
        const char* name;  // the image argument
        const char* shown;
        const char* redirection;
        const char* file;
        const char* kept;  // what the file holds before the program's output
    } cases[] = {
        {"log.txt", "LOG.TXT", ">", "log.txt", ""},
        {"log.txt", "LOG.TXT", ">>", "log.txt", "earlier lines\n"},
        {"log", "LOG.IMG", ">", "LOG.IMG", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.redirection + " " + c.file);
        writeFile(dir / c.file, "earlier lines\n");
        std::string status;
        runShell("cd " + shellQuoted(dir.path) + " && printf '\\r' | " +
                     driveAssignments(0, {"drive.bin", "1:2:9"}) + " " + shellQuoted(ZANT_BINARY) +
                     " 0:1:2:9 " + c.name + " " + c.redirection + " " + c.file +
                     "; echo $?",
                 &status);
        EXPECT_EQ(status, "1\n");
        EXPECT_EQ(readFile(dir / c.file), std::string(c.kept) +
                                              announcement(DiskToImage, {0, 1, 2, 9}, c.shown) +
                                              creatFailed);
    }
}

// A folder that cannot be listed (mode 0333) may hide an entry of another spelling: only the name
// as spelt is found there, and no new file is created, which could stand beside the hidden one.
// Root lists any folder, so root runs the program bound by file modes. (Not as nobody: nobody
// cannot ask a loop device whose file is gone or out of its reach, which any test beside this one
// may leave for a moment, and then rightly writes no existing file at all.)
struct UnlistedCase {
    const char* what;
    TransferType direction;
    const char* existing;  // in the folder; empty for nothing
    bool used;             // the existing file is read or written; else the run is refused
};

const UnlistedCase unlistedCases[] = {
    {"other_spelling_is_not_created_beside_it", DiskToImage, "disk.img", false},
    {"other_spelling_is_not_read", ImageToDisk, "disk.img", false},
    {"nothing_there_is_not_created", DiskToImage, "", false},
    {"exact_spelling_is_written", DiskToImage, "DISK.IMG", true},
    {"exact_spelling_is_read", ImageToDisk, "DISK.IMG", true},
};

void PrintTo(const UnlistedCase& c, std::ostream* os) { *os << c.what; }

class UnlistedFolder : public ::testing::TestWithParam<UnlistedCase> {};

TEST_P(UnlistedFolder, FindsOnlyTheNameAsSpelt)
{
    const UnlistedCase& c = GetParam();
    TempDir dir;
    Disk disk{0, 1, 2, 9};
    std::string old = patternBytes(2 * Record, 50), image = patternBytes(2 * Record, 51);
    DriveFile drive{dir / "drive.bin", "1:2:9"};
    writeFile(drive.path, old);
    ASSERT_EQ(mkdir((dir / "drop").c_str(), 0755), 0);
    if (*c.existing)
        writeFile(dir / "drop/" + c.existing, image);
    ASSERT_EQ(chmod((dir / "drop").c_str(), 0333), 0);
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.withoutFileRights = isRoot();

    ZantRun run = runZant(transferArguments(c.direction, "0:1:2:9", "drop/disk"), options);
    ASSERT_EQ(chmod((dir / "drop").c_str(), 0755), 0);

    ExpectedRun expected;
    DriveAnswers answers = driveFile({1, 2, 9, old}, disk);
    if (!c.used)
        expected = imageRefused(c.direction, disk, "DROP/DISK.IMG");
    else if (c.direction == DiskToImage)
        expected = expectDiskToImage(disk, "DROP/DISK.IMG", old, answers);
    else
        expected = expectImageToDisk(disk, "DROP/DISK.IMG", image, old, answers);
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    std::map<std::string, std::string> files = folderTree(dir / "drop");
    std::map<std::string, std::string> expectedFiles;
    if (*c.existing)
        expectedFiles[c.existing] = c.used && c.direction == DiskToImage ? old : image;
    EXPECT_TRUE(files == expectedFiles) << "the folder holds " << files.size() << " files";
    EXPECT_TRUE(sameBytes(readFile(drive.path), c.used && c.direction == ImageToDisk ? image : old));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnlistedFolder, ::testing::ValuesIn(unlistedCases), ByWhat());

// --- a full file system ---------------------------------------------------------------------

TEST(FullFileSystem, EndsWithWriteFailedAndKeepsWhatWasStored)
{
    ZANT_REQUIRE(isRoot(), "mounting a small tmpfs needs root");
    TempDir dir;
    Mount full;
    ZANT_REQUIRE(full.mount("-t tmpfs -o size=64k zant-test", dir / "full"), "tmpfs cannot be mounted here");
    std::string disk = patternBytes(4 * 2 * 18 * S, 8);
    DriveFile drive{dir / "drive.bin", "4:2:18"};
    writeFile(drive.path, disk);

    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.cwd = full.dir;
    ZantRun run = runZant({"0:4:2:18", "FLOPPY"}, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(endsWith(run.output, "\r" + writeFailed)) << run.output;
    EXPECT_EQ(run.output.find("Copy Complete"), std::string::npos);
    std::string image = readFile(full.dir + "/FLOPPY.IMG");
    EXPECT_GT(image.size(), 0u);
    EXPECT_LT(image.size(), disk.size());
    EXPECT_TRUE(sameBytes(image, disk.substr(0, image.size())));
}

// --- writes a file system loses -------------------------------------------------------------

// A file system that reports every write done and throws it away, and says so only when the
// file is closed, or only when it is asked to settle the file (NFS over its quota, a FUSE file
// system): the data never reached the file, so the run ends with write() failed, for the image
// and for a drive file alike, and never says Copy Complete.
struct LossCase {
    const char* what;
    TransferType direction;
    const char* loseAt;  // "close" or "fsync"
    size_t records;      // ImageToDisk: of the image, of 6 the disk holds
};

const LossCase lossCases[] = {
    {"image_lost_at_fsync", DiskToImage, "fsync", 6},
    {"image_lost_at_close", DiskToImage, "close", 6},
    {"drive_file_lost_at_fsync", ImageToDisk, "fsync", 6},
    {"drive_file_lost_at_close", ImageToDisk, "close", 6},
    {"partial_copy_onto_a_drive_file_lost_at_fsync", ImageToDisk, "fsync", 4},
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.what; }

class LostWrites : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostWrites, EndTheRunWithWriteFailed)
{
    const LossCase& c = GetParam();
    REQUIRE_FUSE();
    TempDir dir;
    Disk disk{0, 3, 2, 9};
    std::string old = c.direction == DiskToImage ? "" : patternBytes(6 * Record, 60);
    writeFile(dir / "backing.bin", old);
    BadSectorDisk losing;
    ZANT_REQUIRE(losing.start(dir / "backing.bin", dir / "mnt", {}, {}, c.loseAt), losing.error);

    ZantRun run;
    std::string screen = announcement(c.direction, disk, c.direction == DiskToImage ? "DISK.IMG" : "COPY.IMG");
    if (c.direction == DiskToImage) {
        DriveFile drive{dir / "drive.bin", "3:2:9"};
        writeFile(drive.path, patternBytes(6 * Record, 61));
        ZantOptions options = optionsFor(dir.path, 0, drive);
        options.cwd = losing.mountDir;
        run = runZant({"0:3:2:9", "disk"}, options);
    } else {
        writeFile(dir / "COPY.IMG", patternBytes(c.records * Record, 62));
        run = runZant({"COPY.IMG", "0:3:2:9"}, optionsFor(dir.path, 0, {losing.path, "3:2:9"}));
    }
    EXPECT_EQ(run.output, screen + goodTrackLines(disk, unsigned(c.records)) + writeFailed);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(sameBytes(readFile(dir / "backing.bin"), old)) << "a write reached the file after all";
}

INSTANTIATE_TEST_SUITE_P(Cases, LostWrites, ::testing::ValuesIn(lossCases), ByWhat());

// --- a file size limit ----------------------------------------------------------------------

// A write past the limit (ulimit -f) fails as on a full disk, instead of killing the program
// with SIGXFSZ and its buffered output with it: the image keeps what fitted, a drive file's
// track fails with 20h.
struct LimitCase {
    const char* what;
    TransferType direction;
    uint64_t limit;  // bytes
};

const LimitCase limitCases[] = {
    {"image_limit_inside_a_record", DiskToImage, 7 * Record + 1000},
    {"image_limit_between_records", DiskToImage, 7 * Record},
    {"drive_file_limit_inside_a_record", ImageToDisk, 15 * Record + 100},
    {"drive_file_limit_at_its_second_record", ImageToDisk, Record},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.what; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, WritePastItFailsLikeAFullDisk)
{
    const LimitCase& c = GetParam();
    TempDir dir;
    Disk disk{0, 10, 2, 9};
    std::string old = patternBytes(20 * Record, 1), image = patternBytes(20 * Record, 2);
    DriveFile drive{dir / "drive.bin", "10:2:9"};
    writeFile(drive.path, old);
    writeFile(dir / "COPY.IMG", image);
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.fileSizeLimit = c.limit;

    ZantRun run;
    std::string screen;
    if (c.direction == DiskToImage) {
        run = runZant({"0:10:2:9", "COPY"}, options);
        screen = announcement(DiskToImage, disk, "COPY.IMG") +
                 goodTrackLines(disk, unsigned(c.limit / Record + 1)) + writeFailed;
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), old.substr(0, c.limit)))
            << "the image keeps what fitted";
    } else {
        run = runZant({"COPY.IMG", "0:10:2:9"}, options);
        ExpectedRun expected =
            expectedRun(ImageToDisk, disk, "COPY.IMG", [&](unsigned track, unsigned head) {
                return (size_t(track) * 2 + head + 1) * Record > c.limit ? 0x20u : 0u;
            });
        screen = expected.output;
        EXPECT_EQ(run.status, expected.status);
        EXPECT_TRUE(sameBytes(readFile(drive.path), image.substr(0, c.limit) + old.substr(c.limit)))
            << "the drive holds the image up to the limit";
    }
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    EXPECT_EQ(run.output, screen);
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit, ::testing::ValuesIn(limitCases), ByWhat());

// --- started without standard descriptors ---------------------------------------------------

// Started with a standard descriptor closed, the program must not let the image or the drive
// take its number: with standard output closed, its buffered progress text would be written
// into the image. 400 progress lines fill the output buffer well before the copy ends.
struct ClosedCase {
    const char* what;
    std::vector<int> closed;
};

const ClosedCase closedCases[] = {
    {"output", {1}},       {"error", {2}},          {"output_and_error", {1, 2}},
    {"input", {0}},        {"input_and_output", {0, 1}}, {"all_three", {0, 1, 2}},
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.what; }

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, NeitherImageNorDriveTakesTheirPlace)
{
    const ClosedCase& c = GetParam();
    auto isClosed = [&](int fd) { return std::count(c.closed.begin(), c.closed.end(), fd) > 0; };
    TempDir dir;
    Disk disk{0, 200, 2, 9};
    MediumModel medium{200, 2, 9, patternBytes(400 * Record, 4)};
    DriveFile drive{dir / "drive.bin", "200:2:9"};
    writeFile(drive.path, medium.bytes);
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

INSTANTIATE_TEST_SUITE_P(Closed, ClosedDescriptors, ::testing::ValuesIn(closedCases), ByWhat());

// --- a drive file behind a mounted loop device --------------------------------------------

// The file is the mounted file system's medium: it is read like a mounted device, and writing
// it is refused on every track (AAh) until the run gives up, leaving the file system as it was.
TEST(DriveInUse, FileBehindAMountedLoopDeviceIsReadButNotWritten)
{
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    std::string path = dir / "drive.img";
    ASSERT_TRUE(makeExt2Medium(path));
    std::string image = patternBytes(1474560, 15);
    writeFile(dir / "NEW.IMG", image);
    DriveFile drive{path, ""};
    Disk disk{0, 80, 2, 18};
    ZantRun read, written;
    std::string whileMounted;
    {
        LoopDevice loop;
        ASSERT_TRUE(loop.attach(path));
        Mount mount;
        ASSERT_TRUE(mount.mount(shellQuoted(loop.device), dir / "mnt")) << mount.failure;
        read = runZant({"0:80:2:18", "COPY"}, optionsFor(dir.path, 0, drive));
        whileMounted = readFile(path);
        written = runZant({"NEW.IMG", "0:80:2:18"}, optionsFor(dir.path, 0, drive));
        EXPECT_TRUE(sameBytes(readFile(path), whileMounted)) << "the mounted file system changed";
    }
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, expectedRun(DiskToImage, disk, "COPY.IMG", allGood).output);
    EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), whileMounted));

    EXPECT_EQ(written.output, expectedRun(ImageToDisk, disk, "NEW.IMG", everyTrack(0xAA)).output);
    EXPECT_EQ(written.status, 254);
}

// --- live file systems behind loop devices --------------------------------------------------

// A file with an ext2 file system, loop devices over it or stacked on one another, and one of
// them mounted. Mounted read-only, so that nothing but a run changes the file while a test
// looks at it.
enum LoopStack {
    Attached,           // L1 over the file, not in use
    Mounted,            // L1 over the file, mounted
    SecondOverMounted,  // L1 over the file, mounted, and L2 over the file as well
    StackedMounted,     // L1 over the file, L2 over L1, mounted
};
enum Written { TheFile, FirstLoop, SecondLoop };
// FewDescriptors: ulimit -n 7, as many as it takes to open the image and the drive (a path is
// looked up from a folder's descriptor), too few to ask what else uses the medium.
enum Runner { Root, Nobody, FewDescriptors };

struct LiveCase {
    const char* what;
    TransferType direction;  // DiskToImage: what is written is the image, else the drive
    LoopStack stack;
    Written written;
    Runner runner;
    bool refused;
};

const LiveCase liveCases[] = {
    {"mounted_file_as_image", DiskToImage, Mounted, TheFile, Root, true},
    {"mounted_file_as_image_for_nobody", DiskToImage, Mounted, TheFile, Nobody, true},
    {"mounted_file_as_image_with_few_descriptors", DiskToImage, Mounted, TheFile, FewDescriptors, true},
    {"mounted_file_as_drive_for_nobody", ImageToDisk, Mounted, TheFile, Nobody, true},
    {"mounted_file_as_drive_with_few_descriptors", ImageToDisk, Mounted, TheFile, FewDescriptors, true},
    {"second_loop_device_over_a_mounted_file_as_drive", ImageToDisk, SecondOverMounted, SecondLoop, Root, true},
    {"second_loop_device_over_a_mounted_file_as_image", DiskToImage, SecondOverMounted, SecondLoop, Root, true},
    {"file_under_a_mounted_stack_as_drive", ImageToDisk, StackedMounted, TheFile, Root, true},
    {"file_under_a_mounted_stack_as_image", DiskToImage, StackedMounted, TheFile, Root, true},
    {"loop_device_under_a_mounted_one_as_drive", ImageToDisk, StackedMounted, FirstLoop, Root, true},
    {"file_of_an_unused_loop_device_as_drive", ImageToDisk, Attached, TheFile, Root, false},
    {"file_of_an_unused_loop_device_as_image", DiskToImage, Attached, TheFile, Root, false},
    // Whether another program holds the device exclusively is more than nobody can learn.
    {"file_of_an_unused_loop_device_as_drive_for_nobody", ImageToDisk, Attached, TheFile, Nobody, true},
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.what; }

class LiveFileSystem : public ::testing::TestWithParam<LiveCase> {};

// Read-only, the live file is never written: as the image the run ends with creat() failed
// before the file is emptied, as the drive every track is refused with AAh.
TEST_P(LiveFileSystem, IsNotWrittenWhoeverRunsTheCopy)
{
    const LiveCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    std::string live = dir / "fs.img";
    ASSERT_TRUE(makeExt2Medium(live));
    std::string other = patternBytes(1474560, 40);  // the disk read, or the image written
    writeFile(dir / "OTHER.IMG", other);
    if (c.runner == Nobody) {
        ASSERT_EQ(chown(live.c_str(), 65534, 65534), 0) << strerror(errno);
    }

    LoopDevice first, second;
    ASSERT_TRUE(first.attach(live));
    if (c.stack == SecondOverMounted) {
        ASSERT_TRUE(second.attach(live));
    }
    if (c.stack == StackedMounted) {
        ASSERT_TRUE(second.attach(first.device));
    }
    Mount mount;
    if (c.stack != Attached) {
        std::string mounted = c.stack == StackedMounted ? second.device : first.device;
        ASSERT_TRUE(mount.mount("-o ro -t ext2 " + shellQuoted(mounted), dir / "mnt"))
            << mount.failure;
    }
    std::string target = c.written == TheFile ? live : c.written == FirstLoop ? first.device : second.device;
    std::string before = readFile(live);

    Disk disk{0, 80, 2, 18};
    DriveFile drive{c.direction == DiskToImage ? dir / "OTHER.IMG" : target, ""};
    ZantOptions options = optionsFor(dir.path, 0, drive);
    options.asNobody = c.runner == Nobody;
    options.descriptorLimit = c.runner == FewDescriptors ? 7 : 0;
    ZantRun run;
    std::string expected;
    if (c.direction == DiskToImage) {
        ASSERT_EQ(symlink(target.c_str(), (dir / "TARGET.IMG").c_str()), 0);
        run = runZant({"0:80:2:18", "TARGET.IMG"}, options);
        expected = c.refused ? announcement(DiskToImage, disk, "TARGET.IMG") + creatFailed
                             : expectDiskToImage(disk, "TARGET.IMG", other,
                                                 driveFile({80, 2, 18, other}, disk))
                                   .output;
    } else {
        run = runZant({"OTHER.IMG", "0:80:2:18"}, options);
        expected = c.refused ? expectedRun(ImageToDisk, disk, "OTHER.IMG", everyTrack(0xAA)).output
                             : expectImageToDisk(disk, "OTHER.IMG", other, before,
                                                 driveFile({80, 2, 18, before}, disk))
                                   .output;
    }
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.status, c.refused ? c.direction == DiskToImage ? 1 : 254 : 0);
    EXPECT_TRUE(sameBytes(readFile(live), c.refused ? before : other));
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveFileSystem, ::testing::ValuesIn(liveCases), ByWhat());

// --- two runs at once -------------------------------------------------------------------------

// Whether another open file description holds a lock on the file.
bool lockedByAnother(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool locked = fd >= 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (fd >= 0)
        close(fd);
    return locked;
}

// A second run that would write what a first run is writing is refused: for a drive file on
// every track (AAh), for an image before it is emptied (creat() failed). The first run is held
// in the middle of its copy by its own progress lines, some 200 KB of them, which fill the pipe
// of its output until it is finished; then it completes, with nothing of the second run in what
// it wrote.
class TwoRuns : public ::testing::TestWithParam<TransferType> {};

TEST_P(TwoRuns, TheSecondWriterIsRefused)
{
    TransferType direction = GetParam();
    TempDir dir;
    Disk disk{0, 1024, 8, 1};
    std::string first = patternBytes(8192 * S, 70), second = patternBytes(8192 * S, 71);
    std::string written = direction == DiskToImage ? dir / "X.IMG" : dir / "drive.bin";
    ZantOptions options, secondOptions;
    std::vector<std::string> firstArgs, secondArgs;
    if (direction == DiskToImage) {
        writeFile(dir / "first.bin", first);
        writeFile(dir / "second.bin", second);
        options = optionsFor(dir.path, 0, {dir / "first.bin", "1024:8:1"});
        secondOptions = optionsFor(dir.path, 0, {dir / "second.bin", "1024:8:1"});
        firstArgs = secondArgs = {"0:1024:8:1", "X"};
    } else {
        writeFile(dir / "FIRST.IMG", first);
        writeFile(dir / "SECOND.IMG", second);
        writeFile(written, patternBytes(8192 * S, 72));
        options = secondOptions = optionsFor(dir.path, 0, {written, "1024:8:1"});
        firstArgs = {"FIRST.IMG", "0:1024:8:1"};
        secondArgs = {"SECOND.IMG", "0:1024:8:1"};
    }

    StartedZant held = startZant(firstArgs, options);
    ASSERT_EQ(write(held.input, "\r", 1), 1);
    close(held.input);
    held.input = -1;
    bool locked = false;
    for (int waited = 0; waited < 2000 && !(locked = lockedByAnother(written)); ++waited)
        usleep(10000);
    ZantRun refused = runZant(secondArgs, secondOptions);
    ZantRun completed = finishZant(held, "");
    ASSERT_TRUE(locked) << "the first run never held " << written;

    if (direction == DiskToImage) {
        EXPECT_EQ(refused.output, announcement(DiskToImage, disk, "X.IMG") + creatFailed);
        EXPECT_EQ(refused.status, 1);
    } else {
        EXPECT_EQ(refused.output,
                  expectedRun(ImageToDisk, disk, "SECOND.IMG", everyTrack(0xAA)).output);
        EXPECT_EQ(refused.status, 254);
    }
    EXPECT_EQ(completed.status, 0);
    std::string firstImage = direction == DiskToImage ? "X.IMG" : "FIRST.IMG";
    EXPECT_EQ(completed.output, expectedRun(direction, disk, firstImage, allGood).output);
    EXPECT_TRUE(sameBytes(readFile(written), first));
}

INSTANTIATE_TEST_SUITE_P(Directions, TwoRuns, ::testing::Values(DiskToImage, ImageToDisk),
                         [](const auto& info) {
                             return info.param == DiskToImage ? "IntoOneImage" : "OntoOneDriveFile";
                         });

// --- one medium under several names --------------------------------------------------------

// A disk file of 1024 sectors with two partitions of 360 (20:2:9) each, a loop device over it
// with its partitions, and a second loop device over a range that holds the second half of the
// first partition and the first half of the second.
constexpr uint32_t DiskSectors = 1024, FirstStart = 64, SecondStart = 424, PartSectors = 360;
const Disk wholeDisk{0, 64, 2, 8}, partitionDisk{0, 20, 2, 9};

enum MediumName { TheDiskFile, TheDisk, FirstPartition, SecondPartition, OverlappingRange };

struct PartitionedDisk {
    std::string file;
    LoopDevice disk, range;
    bool attach(const TempDir& dir, uint32_t seed)
    {
        file = dir / "disk.bin";
        writeFile(file, patternBytes(DiskSectors * S, seed));
        writePartitionTable(file, {{FirstStart, PartSectors}, {SecondStart, PartSectors}});
        return disk.attachPartitioned(file) &&
               range.attach(file, false,
                            "-o " + std::to_string((FirstStart + PartSectors / 2) * S) +
                                " --sizelimit " + std::to_string(PartSectors * S));
    }
    std::string path(MediumName name) const
    {
        switch (name) {
        case TheDiskFile: return file;
        case TheDisk: return disk.device;
        case FirstPartition: return disk.device + "p1";
        case SecondPartition: return disk.device + "p2";
        case OverlappingRange: return range.device;
        }
        return "";
    }
    static const Disk& geometry(MediumName name)
    {
        return name == TheDiskFile || name == TheDisk ? wholeDisk : partitionDisk;
    }
    static std::string driveFor(MediumName name)
    {
        return diskArgument(geometry(name)).substr(2);
    }
};

// A partition and its disk, a loop device and its file, and a partition of a loop device over
// a file hold the same bytes, and so does a loop device over a range of the file that overlaps
// them: none of them is the image of another, whichever way the copy goes, and nothing on the
// disk changes. Partitions of one disk that do not overlap are two media.
struct NamesCase {
    const char* what;
    TransferType direction;
    MediumName drive, image;
    bool refused;
};

const NamesCase namesCases[] = {
    {"disk_as_the_image_of_its_partition", DiskToImage, FirstPartition, TheDisk, true},
    {"disk_read_as_the_image_onto_its_partition", ImageToDisk, FirstPartition, TheDisk, true},
    {"partition_as_the_image_of_its_disk", DiskToImage, TheDisk, FirstPartition, true},
    {"partition_read_as_the_image_onto_its_disk", ImageToDisk, TheDisk, FirstPartition, true},
    {"file_as_the_image_of_a_partition_of_its_loop_device",
     DiskToImage, FirstPartition, TheDiskFile, true},
    {"partition_of_its_loop_device_read_onto_the_file",
     ImageToDisk, TheDiskFile, SecondPartition, true},
    {"overlapping_range_as_the_image_of_the_first_partition",
     DiskToImage, FirstPartition, OverlappingRange, true},
    {"overlapping_range_read_onto_the_second_partition",
     ImageToDisk, SecondPartition, OverlappingRange, true},
    {"second_partition_as_the_image_of_the_first",
     DiskToImage, FirstPartition, SecondPartition, false},
    {"first_partition_read_onto_the_second", ImageToDisk, SecondPartition, FirstPartition, false},
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.what; }

class OneMedium : public ::testing::TestWithParam<NamesCase> {};

TEST_P(OneMedium, IsNeverItsOwnImage)
{
    const NamesCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    PartitionedDisk media;
    ASSERT_TRUE(media.attach(dir, 80));
    ASSERT_EQ(symlink(media.path(c.image).c_str(), (dir / "IMAGE.IMG").c_str()), 0);
    std::string before = readFile(media.file);
    const Disk& disk = PartitionedDisk::geometry(c.drive);

    ZantRun run = runZant(transferArguments(c.direction, diskArgument(disk), "IMAGE.IMG"),
                          optionsFor(dir.path, 0,
                                     {media.path(c.drive), PartitionedDisk::driveFor(c.drive)}));
    media.range.detach();
    media.disk.detach();
    ExpectedRun expected = c.refused ? imageRefused(c.direction, disk, "IMAGE.IMG")
                                     : expectedRun(c.direction, disk, "IMAGE.IMG", allGood);
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    // A copy between the partitions leaves the second one holding the first.
    std::string after = before;
    if (!c.refused)
        after.replace(SecondStart * S, PartSectors * S, before, FirstStart * S, PartSectors * S);
    EXPECT_TRUE(sameBytes(readFile(media.file), after));
}

INSTANTIATE_TEST_SUITE_P(Names, OneMedium, ::testing::ValuesIn(namesCases), ByWhat());

// Writes the first bytes into a FIFO once a reader has opened it, and the rest once the caller
// closes `go`, the end of a pipe it is given; gives up after 20 s without a reader.
pid_t feedInTwo(const std::string& fifo, const std::string& bytes, size_t first, int& go)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(ends[0]);
        go = ends[1];
        return pid;
    }
    close(ends[1]);
    int fd = -1;
    for (int waited = 0; fd < 0 && waited < 2000; ++waited) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            usleep(10000);
    }
    char byte;
    if (fd < 0 || fcntl(fd, F_SETFL, 0) != 0 || write(fd, bytes.data(), first) != ssize_t(first) ||
        read(ends[0], &byte, 1) < 0 ||
        write(fd, bytes.data() + first, bytes.size() - first) != ssize_t(bytes.size() - first))
        _exit(1);
    _exit(0);
}

// A run writing a drive file holds it locked to its end, and every other name of some of its
// bytes is that file while it lasts: a loop device over it, a partition of that device, a loop
// device over a range of it. A second run writing one of them is refused, as the drive on every
// track (AAh), as the image before it is emptied (creat() failed). The first run is held in
// mid-copy by its image, a FIFO fed one record, and the rest only once the second run has
// ended; it then completes, with nothing of the second run on the disk.
struct SecondNameCase {
    const char* what;
    TransferType direction;  // the second run's: DiskToImage writes the name as its image
    MediumName name;
};

const SecondNameCase secondNameCases[] = {
    {"loop_device_over_the_file_as_drive", ImageToDisk, TheDisk},
    {"loop_device_over_the_file_as_image", DiskToImage, TheDisk},
    {"partition_of_that_loop_device_as_drive", ImageToDisk, FirstPartition},
    {"partition_of_that_loop_device_as_image", DiskToImage, FirstPartition},
    {"loop_device_over_a_range_of_the_file_as_drive", ImageToDisk, OverlappingRange},
    {"loop_device_over_a_range_of_the_file_as_image", DiskToImage, OverlappingRange},
};

void PrintTo(const SecondNameCase& c, std::ostream* os) { *os << c.what; }

class DriveFileBeingWritten : public ::testing::TestWithParam<SecondNameCase> {};

TEST_P(DriveFileBeingWritten, IsRefusedUnderEveryOtherName)
{
    const SecondNameCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    TempDir dir;
    PartitionedDisk media;
    ASSERT_TRUE(media.attach(dir, 81));
    std::string image = patternBytes(DiskSectors * S, 82);
    ASSERT_EQ(mkfifo((dir / "PIPE.IMG").c_str(), 0600), 0);
    int go = -1;
    pid_t feeder = feedInTwo(dir / "PIPE.IMG", image, trackBytes(wholeDisk), go);
    ASSERT_GT(feeder, 0);
    DriveFile file{media.file, PartitionedDisk::driveFor(TheDiskFile)};
    StartedZant held =
        startZant({"PIPE.IMG", diskArgument(wholeDisk)}, optionsFor(dir.path, 0, file));
    ASSERT_EQ(write(held.input, "\r", 1), 1);
    close(held.input);
    held.input = -1;
    bool locked = false;
    for (int waited = 0; waited < 2000 && !(locked = lockedByAnother(media.file)); ++waited)
        usleep(10000);

    const Disk& disk = PartitionedDisk::geometry(c.name);
    std::string drive = c.direction == DiskToImage ? dir / "OTHER.IMG" : media.path(c.name);
    writeFile(dir / "OTHER.IMG", patternBytes(diskBytes(disk), 83));
    ASSERT_EQ(symlink(media.path(c.name).c_str(), (dir / "SECOND.IMG").c_str()), 0);
    std::string imageName = c.direction == DiskToImage ? "SECOND.IMG" : "OTHER.IMG";
    ZantRun refused = runZant(transferArguments(c.direction, diskArgument(disk), imageName),
                              optionsFor(dir.path, 0, {drive, PartitionedDisk::driveFor(c.name)}));
    close(go);
    ZantRun completed = finishZant(held, "");
    int fed = -1;
    waitpid(feeder, &fed, 0);
    media.range.detach();
    media.disk.detach();
    ASSERT_TRUE(locked) << "the first run never held " << media.file;
    EXPECT_TRUE(WIFEXITED(fed) && WEXITSTATUS(fed) == 0) << "the feeder failed";

    ExpectedRun expected = c.direction == DiskToImage
                               ? imageRefused(DiskToImage, disk, imageName)
                               : expectedRun(ImageToDisk, disk, imageName, everyTrack(0xAA));
    EXPECT_EQ(refused.output, expected.output);
    EXPECT_EQ(refused.status, expected.status);
    EXPECT_EQ(completed.output, expectedRun(ImageToDisk, wholeDisk, "PIPE.IMG", allGood).output);
    EXPECT_EQ(completed.status, 0);
    EXPECT_TRUE(sameBytes(readFile(media.file), image));
}

INSTANTIATE_TEST_SUITE_P(Names, DriveFileBeingWritten, ::testing::ValuesIn(secondNameCases),
                         ByWhat());

// A file system mounted from one name is live under every name that shares some of its bytes,
// and only under those: a partition of the disk that lies apart from it may still be written.
struct SharedBytesCase {
    const char* what;
    MediumName mounted, written;
    TransferType direction;  // DiskToImage writes the name as the image, ImageToDisk as the drive
    bool refused;
};

const SharedBytesCase sharedBytesCases[] = {
    {"first_partition_as_drive_while_an_overlapping_range_is_mounted",
     OverlappingRange, FirstPartition, ImageToDisk, true},
    {"second_partition_as_image_while_an_overlapping_range_is_mounted",
     OverlappingRange, SecondPartition, DiskToImage, true},
    {"disk_as_drive_while_a_range_of_its_file_is_mounted",
     OverlappingRange, TheDisk, ImageToDisk, true},
    {"range_as_drive_while_a_partition_it_overlaps_is_mounted",
     FirstPartition, OverlappingRange, ImageToDisk, true},
    {"second_partition_as_drive_while_the_first_is_mounted",
     FirstPartition, SecondPartition, ImageToDisk, false},
    {"second_partition_as_image_while_the_first_is_mounted",
     FirstPartition, SecondPartition, DiskToImage, false},
};

void PrintTo(const SharedBytesCase& c, std::ostream* os) { *os << c.what; }

class SharedBytes : public ::testing::TestWithParam<SharedBytesCase> {};

TEST_P(SharedBytes, AreLiveUnderEveryName)
{
    const SharedBytesCase& c = GetParam();
    REQUIRE_LOOP_DEVICES();
    REQUIRE_EXT2();
    TempDir dir;
    PartitionedDisk media;
    ASSERT_TRUE(media.attach(dir, 84));
    std::string mounted = media.path(c.mounted);
    ASSERT_EQ(runShell("mkfs.ext2 -q -F " + shellQuoted(mounted) + " >/dev/null 2>&1"), 0);
    Mount mount;
    ASSERT_TRUE(mount.mount("-o ro -t ext2 " + shellQuoted(mounted), dir / "mnt")) << mount.failure;
    std::string before = readFile(media.file);

    const Disk& disk = PartitionedDisk::geometry(c.written);
    std::string other = patternBytes(diskBytes(disk), 85);  // the disk read, or the image written
    writeFile(dir / "OTHER.IMG", other);
    ASSERT_EQ(symlink(media.path(c.written).c_str(), (dir / "TARGET.IMG").c_str()), 0);
    std::string drive = c.direction == DiskToImage ? dir / "OTHER.IMG" : media.path(c.written);
    std::string image = c.direction == DiskToImage ? "TARGET.IMG" : "OTHER.IMG";
    ZantRun run = runZant(transferArguments(c.direction, diskArgument(disk), image),
                          optionsFor(dir.path, 0, {drive, PartitionedDisk::driveFor(c.written)}));
    std::string after = readFile(media.file);

    ExpectedRun expected = !c.refused ? expectedRun(c.direction, disk, image, allGood)
                           : c.direction == DiskToImage
                               ? imageRefused(DiskToImage, disk, image)
                               : expectedRun(ImageToDisk, disk, image, everyTrack(0xAA));
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    if (!c.refused)
        before.replace(SecondStart * S, PartSectors * S, other);
    EXPECT_TRUE(sameBytes(after, before));
}

INSTANTIATE_TEST_SUITE_P(Names, SharedBytes, ::testing::ValuesIn(sharedBytesCases), ByWhat());

// --- names found whatever their case -------------------------------------------------------

// As on DOS, the upper-cased name finds any spelling on the disk, one path component at a time:
// the exact spelling first, else the one entry that upper-cases to it; several and none exact
// is ambiguous and fails, touching nothing. A new file is spelt in upper case.
struct NameCase {
    const char* what;
    TransferType direction;
    std::vector<std::string> folders;  // made first, in order
    std::vector<std::string> files;    // each with bytes of its own
    const char* name;                  // the image argument
    const char* shown;                 // the name the program announces
    const char* used;                  // the file read or written; empty when the run fails
};

const NameCase nameCases[] = {
    {"lower_case_image_read", ImageToDisk, {}, {"disk1.img"}, "disk1", "DISK1.IMG", "disk1.img"},
    {"mixed_case_image_rewritten", DiskToImage, {}, {"old.img"}, "Old", "OLD.IMG", "old.img"},
    {"new_file_in_a_lower_case_folder", DiskToImage, {"backups"}, {}, "backups/d1",
     "BACKUPS/D1.IMG", "backups/D1.IMG"},
    {"folder_and_file_in_mixed_case", ImageToDisk, {"Backups"}, {"Backups/d1.Img"}, "backups/d1",
     "BACKUPS/D1.IMG", "Backups/d1.Img"},
    {"exact_spelling_wins_read", ImageToDisk, {}, {"disk.img", "Disk.img", "DISK.IMG"}, "disk",
     "DISK.IMG", "DISK.IMG"},
    {"exact_spelling_wins_written", DiskToImage, {}, {"disk.img", "Disk.img", "DISK.IMG"}, "disk",
     "DISK.IMG", "DISK.IMG"},
    {"exact_folder_wins", DiskToImage, {"bk", "BK"}, {"bk/D1.IMG"}, "bk/d1", "BK/D1.IMG",
     "BK/D1.IMG"},
    {"ambiguous_image_read", ImageToDisk, {}, {"disk.img", "Disk.img"}, "disk", "DISK.IMG", ""},
    {"ambiguous_image_written", DiskToImage, {}, {"disk.img", "Disk.img"}, "disk", "DISK.IMG", ""},
    {"ambiguous_folder", DiskToImage, {"bk", "Bk"}, {}, "bk/d1", "BK/D1.IMG", ""},
    {"new_image_in_upper_case", DiskToImage, {}, {"other.img"}, "new", "NEW.IMG", "NEW.IMG"},
    {"missing_folder", DiskToImage, {"other"}, {}, "nowhere/d1", "NOWHERE/D1.IMG", ""},
    {"letters_beyond_z_spelt_as_given", ImageToDisk, {}, {"d\xc3\xafsk.img"}, "d\xc3\xafsk",
     "D\xc3\xafSK.IMG", "d\xc3\xafsk.img"},
    {"letters_beyond_z_are_never_upper_cased", DiskToImage, {}, {"d\xc3\x8fsk.img"}, "d\xc3\xafsk",
     "D\xc3\xafSK.IMG", "D\xc3\xafSK.IMG"},
    {"dot_dot_in_the_path", ImageToDisk, {"sub", "images"}, {"images/disk.img"},
     "sub/../images/disk.img", "SUB/../IMAGES/DISK.IMG", "images/disk.img"},
    {"drive_itself_in_lower_case_read", DiskToImage, {}, {}, "drive.bin", "DRIVE.BIN", ""},
    {"drive_itself_in_lower_case_written", ImageToDisk, {}, {}, "drive.bin", "DRIVE.BIN", ""},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

// Every entry under the folder but the drive's file.
std::map<std::string, std::string> tree(const TempDir& dir)
{
    return folderTree(dir.path, {"drive.bin"});
}

class ImageName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ImageName, IsFoundWhateverTheCaseOfItsLetters)
{
    const NameCase& c = GetParam();
    TempDir dir;
    Disk disk{0, 1, 2, 9};
    MediumModel medium{1, 2, 9, patternBytes(2 * Record, 100)};
    DriveFile drive{dir / "drive.bin", "1:2:9"};
    writeFile(drive.path, medium.bytes);
    for (const std::string& folder : c.folders)
        ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0) << folder;
    uint32_t seed = 1;
    for (const std::string& file : c.files)
        writeFile(dir / file, patternBytes(2 * Record, seed++));
    std::map<std::string, std::string> before = tree(dir);

    ZantRun run =
        runZant(transferArguments(c.direction, "0:1:2:9", c.name), optionsFor(dir.path, 0, drive));

    std::map<std::string, std::string> expectedTree = before;
    std::string expectedDrive = medium.bytes;
    ExpectedRun expected;
    if (*c.used == '\0') {
        expected = imageRefused(c.direction, disk, c.shown);
    } else if (c.direction == DiskToImage) {
        expected = expectDiskToImage(disk, c.shown, medium.bytes, driveFile(medium, disk));
        expectedTree[c.used] = medium.bytes;
    } else {
        expected = expectImageToDisk(disk, c.shown, before[c.used], medium.bytes,
                                     driveFile(medium, disk));
        expectedDrive = before[c.used];
    }
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_TRUE(tree(dir) == expectedTree) << "the files are not as expected";
    EXPECT_TRUE(sameBytes(readFile(drive.path), expectedDrive)) << "drive";
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageName, ::testing::ValuesIn(nameCases), ByWhat());

// --- sectors that fail inside a track -------------------------------------------------------

TEST(BadSectors, FailedReadKeepsTheTrackSectorsThatRead)
{
    REQUIRE_FUSE();
    TempDir dir;
    std::string disk = patternBytes(27 * S, 12);
    writeFile(dir / "backing.bin", disk);
    BadSectorDisk bad;
    ZANT_REQUIRE(bad.start(dir / "backing.bin", dir / "mnt", {13, 15}, {}), bad.error);

    ZantRun run = runZant({"0:3:1:9", "COPY"}, optionsFor(dir.path, 0, {bad.path, "3:1:9"}));
    EXPECT_EQ(run.output, announcement(DiskToImage, {0, 3, 1, 9}, "COPY.IMG") +
                              "Track 0, Head 0 : 0x00\rTrack 1, Head 0 : 0x10\r\n"
                              "Track 2, Head 0 : 0x00\r\nCopy Completed with 1 errors\n");
    EXPECT_EQ(run.status, 0);
    std::string expected = disk;
    expected.replace(13 * S, S, S, '\0');
    expected.replace(15 * S, S, S, '\0');
    EXPECT_TRUE(sameBytes(readFile(dir / "COPY.IMG"), expected));
}

TEST(BadSectors, FailedWriteLeavesThatTrackAndGoesOn)
{
    REQUIRE_FUSE();
    TempDir dir;
    std::string disk = patternBytes(27 * S, 12), image = patternBytes(27 * S, 13);
    writeFile(dir / "backing.bin", disk);
    writeFile(dir / "COPY.IMG", image);
    BadSectorDisk bad;
    ZANT_REQUIRE(bad.start(dir / "backing.bin", dir / "mnt", {}, {13}), bad.error);

    ZantRun run = runZant({"COPY.IMG", "0:3:1:9"}, optionsFor(dir.path, 0, {bad.path, "3:1:9"}));
    EXPECT_EQ(run.output, announcement(ImageToDisk, {0, 3, 1, 9}, "COPY.IMG") +
                              "Track 0, Head 0 : 0x00\rTrack 1, Head 0 : 0x20\r\n"
                              "Track 2, Head 0 : 0x00\r\nCopy Completed with 1 errors\n");
    EXPECT_EQ(run.status, 0);
    std::string expected = image;
    expected.replace(9 * S, 9 * S, disk, 9 * S, 9 * S);
    EXPECT_TRUE(sameBytes(readFile(bad.path), expected));
}

} // namespace
