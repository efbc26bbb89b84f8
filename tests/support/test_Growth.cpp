// Growing plain blocks: doubling, keeping the block when it cannot grow, refusing sizes
// whose bytes overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "common/FailingAlloc.h"
#include "support/Growth.h"

// The one growth path of plain blocks: doubling from the room it has (or the first room),
// never losing the block when it cannot grow, and refusing sizes whose bytes overflow.
TEST(GrowthBlock, DoublesKeepsAndRefuses)
{
    const struct {
        size_t room, need, elemSize, first;
        int grown;
        size_t roomAfter;
    } cases[] = {
        {0, 1, 8, 16, 1, 16},   {0, 17, 8, 16, 1, 32},     {16, 16, 8, 16, 1, 16},
        {16, 17, 8, 16, 1, 32}, {3, 100, 1, 0, 1, 192},    {0, 1, 1, 0, 1, 1},
        {0, SIZE_MAX / 8 + 1, 8, 16, 0, 0}, {5, 5, 0, 0, 1, 5}, {5, 6, 0, 0, 0, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.room << " " << c.need << " " << c.elemSize);
        void *block = c.room && c.elemSize ? malloc(c.room * c.elemSize) : nullptr;
        void *before = block;
        size_t room = c.room;
        EXPECT_EQ(Growth_block(&block, &room, c.need, c.elemSize, c.first), c.grown);
        EXPECT_EQ(room, c.grown ? c.roomAfter : c.room);
        if (!c.grown) {
            EXPECT_EQ(block, before);
        }
        free(block);
    }
    // Without memory the block and its room stay the caller's.
    if (failalloc::reachesLibraries()) {
        void *block = malloc(32);
        size_t room = 32;
        failalloc::failAt(1);
        EXPECT_EQ(Growth_block(&block, &room, 33, 1, 1), 0);
        failalloc::failAt(0);
        EXPECT_EQ(room, 32u);
        free(block);
    }
}
