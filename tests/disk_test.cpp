// The disk layer against a scripted BIOS: register images, status words, refused requests, wake-up.
#include <cstdio>

#include <gtest/gtest.h>

#include "disk.h"
#include "fake_interrupt13.h"

namespace {

// Both the scripted BIOS and the drive settings are globals, so they are put back to their
// defaults before each test. Without that, calls, queued answers or a drive number left by one
// test would reach the next.
struct DiskLayer : ::testing::Test {
    void SetUp() override
    {
        fakeBios = FakeBios{};
        diskSpec = DiskSpec{};
    }
};

// One request with the register values it must produce. AX is the service above the sector count,
// and DX is the head above the drive. CX has the track's low eight bits on top, then the track's
// bits 8 and 9 above a six-bit sector number.
struct RegisterCase {
    const char* what;
    DiskService service;
    DiskRequest request;
    uint16_t ax, cx, dx;
};

// The disk layer only hands the track memory on; any value shows whether it arrives.
const TrackMemory buffer = TrackMemory(0x12340);

// Track 300 is 12Ch: 2Ch goes to CH, and the remaining 1 becomes 40h in CL, which joins sector 1
// to give CX 2C41h. Tracks 255 and 256 sit on either side of the point where those upper bits come
// into use.
const RegisterCase registerCases[] = {
    {"18-sector read of track 0", ReadSectors, {0, 0, 0, 1, 18, buffer}, 0x0212, 0x0001, 0x0000},
    {"track 255", ReadSectors, {0, 0, 255, 1, 18, buffer}, 0x0212, 0xFF01, 0x0000},
    {"track 256", ReadSectors, {0, 0, 256, 1, 18, buffer}, 0x0212, 0x0041, 0x0000},
    {"track 300", ReadSectors, {0, 0, 300, 1, 18, buffer}, 0x0212, 0x2C41, 0x0000},
    {"track 1023", ReadSectors, {0, 0, 1023, 1, 18, buffer}, 0x0212, 0xFFC1, 0x0000},
    {"head 1 of drive 80h", ReadSectors, {0x80, 1, 0, 1, 18, buffer}, 0x0212, 0x0001, 0x0180},
    {"write of 9 sectors", WriteSectors, {1, 1, 39, 1, 9, buffer}, 0x0309, 0x2701, 0x0101},
    {"verify of sector 63", VerifySectors, {0, 0, 0, 63, 1, buffer}, 0x0401, 0x003F, 0x0000},
    {"largest fields", ReadSectors, {255, 255, 1023, 63, 255, buffer}, 0x02FF, 0xFFFF, 0xFFFF},
};

TEST_F(DiskLayer, LoadsTheRegisterImageOfEachRequest)
{
    for (const RegisterCase& c : registerCases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case so that the count of one and calls[0] belong to this request
        // alone.
        fakeBios.calls.clear();
        biosDisk(c.service, c.request);
        ASSERT_EQ(fakeBios.calls.size(), 1u);
        const BiosRegisters& r = fakeBios.calls[0];
        EXPECT_EQ(r.ax, c.ax);
        EXPECT_EQ(r.cx, c.cx);
        EXPECT_EQ(r.dx, c.dx);
        EXPECT_EQ(r.buffer, c.request.buffer);
    }
    EXPECT_TRUE(fakeBios.cleared.empty()) << "what the BIOS is asked for is left to the BIOS";
}

TEST_F(DiskLayer, ReturnsAxAsTheBiosLeftIt)
{
    const uint16_t answers[] = {
        0x0012,  // AH 00h: success
        0x0300,  // AH 03h: failure, with nothing moved
        0x8000,
        0x1011,  // AL is handed back as the BIOS left it
    };
    DiskRequest request{0, 0, 0, 1, 18, buffer};
    for (uint16_t ax : answers) {
        fakeBios.answers.push_back(ax);
        EXPECT_EQ(biosDisk(ReadSectors, request), ax);
    }
    // Four answers, two of them failures, make exactly four calls: a failed request is not
    // repeated here.
    EXPECT_EQ(fakeBios.calls.size(), 4u);
}

TEST_F(DiskLayer, RefusesFieldsNoRegisterCanHoldWithoutAskingTheBios)
{
    // Most of these values lie just outside what their register field holds. Cut to eight bits,
    // drive 256 would become drive 0; cut to ten bits, track 1024 would become cylinder 0.
    const struct {
        const char* what;
        DiskRequest request;
    } cases[] = {
        {"drive 256 (never drive 0)", {256, 0, 0, 1, 18, buffer}},
        {"drive 65535", {65535, 0, 0, 1, 18, buffer}},
        {"head 256", {0, 256, 0, 1, 18, buffer}},
        {"track 1024 (never cylinder 0)", {0, 0, 1024, 1, 18, buffer}},
        {"track 65535", {0, 0, 65535, 1, 18, buffer}},
        {"sector 0", {0, 0, 0, 0, 18, buffer}},
        {"sector 64", {0, 0, 0, 64, 18, buffer}},
        {"count 0", {0, 0, 0, 1, 0, buffer}},
        {"count 256", {0, 0, 0, 1, 256, buffer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakeBios.cleared.clear();
        EXPECT_EQ(biosDisk(ReadSectors, c.request), 0x0100);
        // The refused read has read nothing: its sectors, as the track buffer counts its
        // bytes, are zero, whatever the last track left there.
        ASSERT_EQ(fakeBios.cleared.size(), 1u);
        EXPECT_EQ(fakeBios.cleared[0].memory, buffer);
        EXPECT_EQ(fakeBios.cleared[0].from, 0);
        // The end of the range is a 16-bit byte offset. 18 sectors give 9216, while 256 sectors
        // give 131072, which wraps to 0, the same as a count of 0.
        EXPECT_EQ(fakeBios.cleared[0].to, uint16_t(c.request.count * 512));
        EXPECT_EQ(biosDisk(WriteSectors, c.request), 0x0100);
        EXPECT_EQ(fakeBios.cleared.size(), 1u) << "a refused write changed the track";
    }
    // The call list is not emptied inside the loop, so this covers the reads and writes of all the
    // cases.
    EXPECT_TRUE(fakeBios.calls.empty());
}

void expectFirstSectorVerify(const BiosRegisters& r, uint8_t drive)
{
    EXPECT_EQ(r.ax, 0x0401);  // verify, one sector
    EXPECT_EQ(r.cx, 0x0001);  // cylinder 0, sector 1
    EXPECT_EQ(r.dx, drive);   // head 0
}

// The result is the high byte of the second AX, so 0600h gives 06h, and the first status is
// dropped even when it is a failure.
TEST_F(DiskLayer, WakeDriveVerifiesTheFirstSectorTwiceAndReturnsTheSecondStatus)
{
    const struct {
        const char* what;
        uint16_t drive;
        uint16_t first, second;  // the AX of each verify
        uint16_t result;
    } cases[] = {
        {"both succeed", 0, 0x0001, 0x0001, 0x00},
        {"first fails, second succeeds", 1, 0x8000, 0x0001, 0x00},
        {"first succeeds, second fails", 0x80, 0x0001, 0x0600, 0x06},
        {"both fail", 0xFF, 0x8000, 0x1000, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakeBios = FakeBios{};
        fakeBios.answers = {c.first, c.second};
        diskSpec.drive = c.drive;
        EXPECT_EQ(wakeDrive(), c.result);
        ASSERT_EQ(fakeBios.calls.size(), 2u);
        expectFirstSectorVerify(fakeBios.calls[0], uint8_t(c.drive));
        expectFirstSectorVerify(fakeBios.calls[1], uint8_t(c.drive));
    }
}

TEST_F(DiskLayer, WakeDriveOfADriveNoRegisterCanHoldAsksNothing)
{
    // The low byte of 256 is 0, so a shortened number would wake drive 0 instead.
    diskSpec.drive = 256;
    EXPECT_EQ(wakeDrive(), 0x01);
    EXPECT_TRUE(fakeBios.calls.empty());
}

} // namespace
