// The DOS track buffer's placement: no track transfer may cross a 64 KB page of physical
// memory, which the diskette controller's DMA cannot cross.
#include <cstdint>

#include <gtest/gtest.h>

#include "../platform/dos/dma.h"

namespace {

uint32_t physical(uint16_t segment) { return uint32_t(segment) << 4; }

bool withinOnePage(uint16_t segment, uint16_t size)
{
    return physical(segment) >> 16 == (physical(segment) + size - 1) >> 16;
}

TEST(DmaPlacement, KeepsOrMovesTheBufferAsTheTableSays)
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
TEST(DmaPlacement, EveryPlacementIsInOnePageAndTheEarliest)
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

} // namespace
