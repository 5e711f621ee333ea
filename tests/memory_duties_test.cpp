// The duties of platform/memory.h, each under its heading there: the track's one block, placed
// where DOS's diskette DMA can reach it, and the clear of a range of it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/dos/dma.h"
#include "dosbox.h"
#include "expected_output.h"
#include "memory.h"
#include "real_bios.h"
#include "stand_in.h"
#include "track_address.h"
#include "zant_test.h"

namespace {

// --- One block for the track ---------------------------------------------------------------
// memory.h: a block of the track buffer's size, false when there is none to be had; a size of
// 0 refused ("malloc(0) failed", status 1: the command line's tables, CommandLine and
// DosCommandLine, hold the tracks of 128 sectors on both platforms); placed where the hardware
// needs it. Linux always has a block of 64 KB: how little memory ZANT.COM can work in, and where
// its block lies, are DOS's.

// The hook's /L leaves the program a block of just so many paragraphs. The program itself
// takes about 15 KB (its file, its data, its stack); a track's block comes after it, grown
// where the track would cross a 64 KB boundary, so a 1.44 MB diskette needs at most 34 KB.
// The largest track in 80 KB at the top of conventional memory crosses 90000h and must move
// to it. 13 KB hold the program's file, which the build keeps within 12 KB, but not its data
// and stack: DOS's own refusal then (console.h, a platform's own output).
struct MemoryCase {
    const char* what;
    const char* disk;
    const char* hook;
    std::string refusal;  // empty: the copy goes through
};

const MemoryCase memoryCases[] = {
    {"1.44 MB diskette in 32 KB", "0:80:2:18", "/D /L0800", ""},
    {"largest track in 80 KB", "0:2:2:127", "/D /L1400", ""},
    {"1.44 MB diskette in 16 KB", "0:80:2:18", "/L0400", noTrackMemory(9216)},
    {"largest track in 64 KB", "0:2:2:127", "/L1000", noTrackMemory(65024)},
    {"program in 13 KB", "0:80:2:18", "/L0340", "Not enough memory for ZANT\n"},
};

class OneBlockForTheTrack : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OneBlockForTheTrack, CopiesOrSaysWhatItCouldNotHave)
{
    const MemoryCase& c = GetParam();
    REQUIRE_DOS();
    REQUIRE_HOOK();
    DosScratch machine;
    Disk disk = parseDisk(c.disk);
    std::string before = mediumBytes(diskette144.bytes(), 9);
    DosMachine setup = withDiskette(machine, before);
    setup.hook = c.hook;

    DosRun run = runZantCom(machine, setup, {c.disk, "FLOPPY"});
    ASSERT_EQ(run.problem, "");
    if (!c.refusal.empty()) {
        EXPECT_TRUE(sameScreen(run.output, dosText(c.refusal)));
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(fileExists(machine.c("FLOPPY.IMG")));
        return;
    }
    ExpectedRun expected =
        expectDiskToImage(disk, "FLOPPY.IMG", before, dosboxDrive(diskette144, disk, DiskToImage));
    EXPECT_TRUE(sameScreen(run.output, dosText(expected.output)));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(sameBytes(readFile(machine.c("FLOPPY.IMG")), expected.image));
}

INSTANTIATE_TEST_SUITE_P(Dos, OneBlockForTheTrack, ::testing::ValuesIn(memoryCases), ByWhat());

// Where DOS places the block: no track transfer may cross a 64 KB page of physical memory,
// which the diskette controller's DMA cannot cross.

uint32_t physical(uint16_t segment) { return uint32_t(segment) << 4; }

bool withinOnePage(uint16_t segment, uint16_t size)
{
    return physical(segment) >> 16 == (physical(segment) + size - 1) >> 16;
}

TEST(OneBlockForTheTrack, DosPlacementKeepsOrMovesTheBufferAsTheTableSays)
{
    const struct {
        uint16_t segment;
        uint16_t size;
        uint16_t expected;
    } cases[] = {
        {0x1000, 65024, 0x1000},  // the largest track from a page's start
        {0x1020, 65024, 0x1020},  // its last byte is the page's last byte
        {0x1021, 65024, 0x2000},  // one paragraph later it would cross
        {0x0FF0, 9216, 0x1000},   // a 1.44 MB track across the boundary at 64 KB
        {0x0DC0, 9216, 0x0DC0},   // ends exactly at 64 KB
        {0x0DC1, 9216, 0x1000},
        {0x0FFF, 512, 0x1000},    // one sector, its last byte past the boundary
        {0x0FE0, 512, 0x0FE0},    // one sector ending at the boundary
        {0x8F00, 18432, 0x9000},  // high in conventional memory
        {0x0000, 65024, 0x0000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dmaSafeSegment(c.segment, c.size), c.expected)
            << std::hex << "segment " << c.segment << ", size " << c.size;
}

// Over every segment of conventional memory and the track sizes that occur: the buffer lies
// in one page, never before the block, and as early as it can.
TEST(OneBlockForTheTrack, DosEveryPlacementIsInOnePageAndTheEarliest)
{
    const uint16_t sizes[] = {512, 4096, 4608, 7680, 9216, 10752, 18432, 32256, 65024};
    for (uint16_t size : sizes) {
        for (uint32_t s = 0; s < 0xA000; ++s) {
            uint16_t segment = uint16_t(s);
            uint16_t placed = dmaSafeSegment(segment, size);
            ASSERT_TRUE(withinOnePage(placed, size)) << std::hex << segment << " " << size;
            ASSERT_GE(placed, segment);
            if (placed != segment) {
                ASSERT_FALSE(withinOnePage(segment, size));
                ASSERT_EQ(physical(placed) % 0x10000, 0u);
                ASSERT_LT(physical(placed), physical(segment) + size) << "beyond the block";
            }
        }
    }
}

// With the hook refusing every transfer that crosses a 64 KB boundary, as a PC's diskette DMA
// does, no track may fail. The hook's padding moves the program, and so its memory, through
// the 64 KB: each track size is tried at steps shorter than itself, so a buffer placed without
// regard to the boundary crosses it in at least one of them.
struct DmaCase {
    TransferType direction;
    const char* disk;
    const Medium* medium;
    std::vector<unsigned> paddings;  // paragraphs the hook keeps besides its own
};

const DmaCase dmaCases[] = {
    {DiskToImage, "0:4:2:18", &diskette144, {0, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xE00}},
    {DiskToImage, "0:2:2:36", &diskette288, {0, 0x400, 0x800, 0xC00}},
    {DiskToImage, "128:5:4:63", &hardDisk63, {0, 0x555, 0xAAA}},
    {DiskToImage, "0:2:2:127", &diskette144, {0, 0x800}},
    {ImageToDisk, "0:4:2:18", &diskette144, {0x100, 0x900}},
    {ImageToDisk, "0:2:2:127", &diskette144, {0x100}},
};

struct DmaRun {
    const DmaCase* dma;
    unsigned padding;
};

std::vector<DmaRun> dmaRuns()
{
    std::vector<DmaRun> runs;
    for (const DmaCase& c : dmaCases)
        for (unsigned padding : c.paddings)
            runs.push_back({&c, padding});
    return runs;
}

void PrintTo(const DmaRun& r, std::ostream* os) { *os << r.dma->disk << " /P" << r.padding; }

class OneBlockForTheTrackOutOfTheDmaBoundary : public ::testing::TestWithParam<DmaRun> {};

TEST_P(OneBlockForTheTrackOutOfTheDmaBoundary, NoTrackTransferCrossesA64KBoundary)
{
    const DmaCase& c = *GetParam().dma;
    REQUIRE_DOS();
    REQUIRE_HOOK();
    DosScratch machine;
    Disk disk = parseDisk(c.disk);
    const Medium& medium = *c.medium;
    char hook[32];
    snprintf(hook, sizeof hook, "/D /P%04X", GetParam().padding);
    DosMachine setup;
    std::string mediumPath = machine.dir / "medium.img";
    setup.disks.push_back(mounted(medium, disk.drive, mediumPath));
    setup.hook = hook;

    ExpectedRun expected;
    DosRun run;
    std::string before = mediumBytes(medium.bytes(), 4);
    writeFile(mediumPath, before);
    if (c.direction == DiskToImage) {
        expected =
            expectDiskToImage(disk, "DMA.IMG", before, dosboxDrive(medium, disk, DiskToImage));
        run = runZantCom(machine, setup, {c.disk, "DMA"});
        EXPECT_TRUE(sameBytes(readFile(machine.c("DMA.IMG")), expected.image));
    } else {
        std::string image = mediumBytes(diskBytes(disk), 5);
        writeFile(machine.c("DMA.IMG"), image);
        expected = expectImageToDisk(disk, "DMA.IMG", image, before,
                                     dosboxDrive(medium, disk, ImageToDisk));
        run = runZantCom(machine, setup, {"DMA.IMG", c.disk});
        EXPECT_TRUE(sameBytes(readFile(mediumPath), expected.medium));
    }
    ASSERT_EQ(run.problem, "");
    EXPECT_EQ(run.output.find(": 0x09"), std::string::npos) << "a transfer crossed a boundary";
    EXPECT_TRUE(sameScreen(run.output, dosText(expected.output)));
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Dos, OneBlockForTheTrackOutOfTheDmaBoundary,
                         ::testing::ValuesIn(dmaRuns()), [](const auto& info) {
                             char name[64];
                             snprintf(name, sizeof name, "%s_%s_padding_%04X",
                                      info.param.dma->direction == DiskToImage ? "read" : "write",
                                      caseName(info.param.dma->disk).c_str(), info.param.padding);
                             return std::string(name);
                         });

// PROBE13's requests to drive 0 with buffers just below and across the 64 KB boundary at
// 40000h: the BIOS refuses a read across it with 09h (the hook loaded first keeps PROBE13's
// writes off the boot diskette). Then each run is loaded about 8 KB further up, behind one
// more resident hook that passes every request on, so the 9 KB track block of a 1.44 MB
// diskette lies across a boundary at some placement unless the program moves it; the largest
// track, 127 sectors, crosses one at nearly every placement. No track may fail.
TEST(OneBlockForTheTrack, RealBiosTrackBlockNeverCrossesA64KBoundary)
{
    REQUIRE_PC(PcBios::SeaBios);
    ZANT_REQUIRE(hookMissing().empty(), hookMissing());
    TempDir dir;
    const Disk medium{1, 80, 2, 18}, small{1, 2, 2, 18}, largest{1, 1, 2, 127};
    std::string diskette = patternBytes(diskBytes(medium), 8);
    writeFile(dir / "diskette.img", diskette);
    PcMachine machine;
    machine.b.image = dir / "diskette.img";
    machine.files["HOOK13.COM"] = readFile(hook13());
    machine.files["PROBE13.COM"] = readFile(probe13());
    std::vector<PcStep> steps{commandStep("HOOK13 03:00:*:*=03"),
                              commandStep("PROBE13 >PROBE.OUT")};
    std::vector<Transfer> transfers;
    const struct {
        const char* padding;
        unsigned runs;
        Disk disk;
    } series[] = {{"01F0", 9, small}, {"07F0", 3, largest}};
    for (const auto& s : series)
        for (unsigned i = 0; i < s.runs; ++i) {
            transfers.push_back({(s.disk.sectors == 127 ? "L" : "D") + std::to_string(i),
                                 DiskToImage, s.disk});
            steps.push_back(step(transfers.back()));
            steps.push_back(commandStep(std::string("HOOK13 /P") + s.padding));
        }

    PcRun run = runPc(dir, machine, steps);
    ASSERT_FINISHED(run);
    // The 9th to 12th requests: 1 sector ending at the boundary, 2 across it, 18 ending at
    // it, 18 one byte across.
    std::string probe = run.file("PROBE.OUT");
    ASSERT_GE(probe.size(), 12u * 5) << probe;
    EXPECT_EQ(probe.substr(8 * 5, 4 * 5), "0001 0900 0012 0900 ") << probe;
    for (const Transfer& t : transfers) {
        SCOPED_TRACE(t.name);
        ExpectedRun expected =
            expectDiskToImage(t.disk, imageName(t), diskette, seaBiosDiskette(medium, t.disk));
        expectRun(run, t.name, expected);
        EXPECT_TRUE(sameBytes(run.file(imageName(t)), expected.image));
    }
}

// --- Clearing a range ----------------------------------------------------------------------
// memory.h: the bytes from `from` up to `to` are zeroed and no other, and a range that ends
// where it starts, or before, clears nothing. On DOS the clear has no test of its own: a
// record the image holds in part (DosTransfer's one_and_a_half_records and empty_image) is
// cleared past its end, and every record read whole is cleared nowhere, or its bytes would be
// lost on the drive written.

// Each case runs in a child, so that a clear that runs past the block fails the case rather
// than the program.
TEST(ClearingARange, LinuxZeroesItsRangeAndNothingWhereItEndsAtOrBeforeItsStart)
{
    constexpr uint16_t Size = 18 * Sector;
    const struct {
        const char* what;
        uint16_t from, to;
    } cases[] = {
        {"a range inside the block", 100, 612},
        {"the whole block", 0, Size},
        {"from the start to the start", 0, 0},
        {"from the end to the end", Size, Size},
        {"a record read whole, the last byte", Size - 1, Size},
        {"an end before the start", 612, 100},
        {"an end of 0 after the start", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Answer> answers = inChild([&] {
            TrackMemory memory = TrackMemory::None;
            if (!allocateTrackMemory(Size, memory))
                return std::vector<Answer>{};
            uint8_t* bytes = trackAddress(memory);
            memset(bytes, 0xA5, Size);
            clearTrackMemory(memory, c.from, c.to);
            Answer block{0, std::string(reinterpret_cast<const char*>(bytes), Size)};
            releaseTrackMemory(memory);
            return std::vector<Answer>{block};
        });
        if (answers.size() != 1) {
            ADD_FAILURE() << "no block came back: none was had, or the clear ended the child";
            continue;
        }
        std::string expected(Size, '\xA5');
        if (c.from < c.to)
            expected.replace(c.from, size_t(c.to - c.from), size_t(c.to - c.from), '\0');
        EXPECT_TRUE(sameBytes(answers[0].bytes, expected));
    }
}

} // namespace
