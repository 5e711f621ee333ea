// Test support: requests to the Linux disk services made in the test's own process.
#include "stand_in.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disk.h"
#include "expected_output.h"
#include "track_address.h"

// Sends disk requests through biosDisk inside the test's own process, on media that environment
// variables name. newMedium prepares one: it takes a fresh drive number, writes a patterned file
// and sets the variables, after which readSectors and writeSectors reach it through request. The
// drive counters and the environment belong to the whole process, so a drive is named before its
// first request. inChild forks to run a batch of requests and carries the answers back over a
// pipe.
unsigned newDisketteDrive()
{
    static unsigned next = 0;
    EXPECT_LT(next, 128u) << "out of diskette drive numbers";
    return next++;
}

unsigned newHardDisk()
{
    // Hard disks are numbered from 128 (80h) as the BIOS does, which leaves 0 to 127 to diskettes.
    static unsigned next = 128;
    EXPECT_LT(next, 256u) << "out of hard-disk drive numbers";
    return next++;
}

void nameDrive(unsigned drive, const std::string& path, const char* geometry)
{
    setenv(driveVariable(drive).c_str(), path.c_str(), 1);
    // Without a geometry the variable is removed, so one inherited from the environment cannot
    // shape this medium.
    if (geometry)
        setenv(geometryVariable(drive).c_str(), geometry, 1);
    else
        unsetenv(geometryVariable(drive).c_str());
}

std::string word(uint16_t status)
{
    char text[8];
    snprintf(text, sizeof text, "%04Xh", status);
    return text;
}

uint16_t request(DiskService service, unsigned drive, unsigned track, unsigned head,
                 unsigned sector, unsigned count, void* buffer)
{
    DiskRequest r{uint16_t(drive), uint16_t(head), uint16_t(track), uint16_t(sector),
                  uint16_t(count), trackMemoryAt(buffer)};
    return biosDisk(service, r);
}

Answer readSectors(unsigned drive, unsigned track, unsigned head, unsigned sector, unsigned count)
{
    Answer answer{0, std::string(count * Sector, '\xA5')};
    answer.status = request(ReadSectors, drive, track, head, sector, count, answer.bytes.data());
    return answer;
}

uint16_t writeSectors(unsigned drive, unsigned track, unsigned head, unsigned sector,
                      std::string bytes)
{
    // The count is rounded down to whole sectors: 1300 bytes ask for 2.
    return request(WriteSectors, drive, track, head, sector, unsigned(bytes.size() / Sector),
                   bytes.data());
}

std::string sectorsOf(const std::string& image, uint64_t first, uint64_t count)
{
    // substr throws when its start lies past the end, even for no bytes, so an empty range is
    // answered first.
    return count == 0 ? std::string() : image.substr(first * Sector, count * Sector);
}

std::string zeros(uint64_t sectors) { return std::string(sectors * Sector, '\0'); }

void expectMediumReads(unsigned drive, const std::string& image, Chs g)
{
    std::string tracks;
    for (unsigned c = 0; c < g.cylinders; ++c)
        for (unsigned h = 0; h < g.heads; ++h) {
            // BIOS sectors count from 1. A full read returns AH 0 and the count in AL, so 18
            // sectors give 0012h.
            Answer a = readSectors(drive, c, h, 1, g.sectors);
            if (a.status != g.sectors) {
                ADD_FAILURE() << "track " << c << " head " << h << ": " << word(a.status);
                return;
            }
            tracks += a.bytes;
        }
    EXPECT_TRUE(sameBytes(tracks, image.substr(0, tracks.size())));
    EXPECT_EQ(word(readSectors(drive, g.cylinders, 0, 1, 1).status), word(0x0400))
        << "cylinder past the last";
    EXPECT_EQ(word(readSectors(drive, g.cylinders - 1, g.heads, 1, 1).status), word(0x0400))
        << "head past the last";
    // A BIOS sector number has six bits, so after 63 there is no higher one to ask for.
    if (g.sectors < 63) {
        EXPECT_EQ(word(readSectors(drive, 0, 0, g.sectors + 1, 1).status), word(0x0400))
            << "sector past the last";
    }
}

// --- requests served in a child process ---------------------------------------------------

static void appendAnswer(std::string& out, const Answer& a)
{
    uint32_t size = uint32_t(a.bytes.size());
    out.append(reinterpret_cast<const char*>(&a.status), sizeof a.status);
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += a.bytes;
}

static std::vector<Answer> parseAnswers(const std::string& in)
{
    std::vector<Answer> answers;
    size_t at = 0;
    // Each record is a two-byte status, a four-byte size and the bytes, so one sector takes 518.
    // Fewer than six bytes left over end the loop.
    while (at + 6 <= in.size()) {
        Answer a;
        uint32_t size;
        memcpy(&a.status, &in[at], 2);
        memcpy(&size, &in[at + 2], 4);
        a.bytes = in.substr(at + 6, size);
        at += 6 + size;
        answers.push_back(a);
    }
    return answers;
}

std::vector<Answer> inChild(const std::function<std::vector<Answer>()>& requests)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    // Text still buffered here would be copied into the child and could be printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        // The child must never return into the test program, not even by an exception.
        try {
            for (const Answer& a : requests())
                appendAnswer(out, a);
        } catch (...) {
            _exit(5);
        }
        size_t sent = 0;
        while (sent < out.size()) {
            ssize_t n = write(fds[1], out.data() + sent, out.size() - sent);
            if (n <= 0)
                _exit(3);
            sent += size_t(n);
        }
        _exit(0);
    }
    // While the parent held this end open, its read loop would never see the end of the pipe.
    close(fds[1]);
    std::string in;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            in.append(chunk, size_t(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading: a child with more answers than the pipe holds stays blocked in
    // write until they are read.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child that served the requests failed";
    return parseAnswers(in);
}

NamedMedium newMedium(const TempDir& dir, bool hardDisk, uint64_t bytes, const char* geometry)
{
    NamedMedium m;
    m.drive = hardDisk ? newHardDisk() : newDisketteDrive();
    m.path = dir / ("drive" + std::to_string(m.drive) + ".img");
    // The seed follows the drive number, so media of two drives differ and a read from the wrong
    // one shows.
    m.bytes = patternBytes(bytes, m.drive + 1);
    writeFile(m.path, m.bytes);
    nameDrive(m.drive, m.path, geometry);
    return m;
}
