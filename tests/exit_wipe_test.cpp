// The exit wipe reaches every live block of the wiping allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "front/front.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

TEST(ExitWipe, FillsLiveBlocksAndLeavesThemUsable) {
    const std::size_t before = live_secret_blocks();
    std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> file_data(4096, 0x11);
    SecretString key_text(200, 'k');  // long enough to live on the heap
    {
        // Released before the wipe: must be out of the registry (the
        // sanitizer build catches a touch of freed memory).
        std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> released(100, 0x22);
    }
    EXPECT_EQ(live_secret_blocks(), before + 2);

    exit_wipe();

    EXPECT_TRUE(std::all_of(file_data.begin(), file_data.end(), [](std::uint8_t b) { return b == 0x5A; }));
    EXPECT_TRUE(std::all_of(key_text.begin(), key_text.end(), [](char c) { return c == 0x5A; }));
    EXPECT_EQ(key_text.size(), 200u);
    file_data.assign(10, 1);  // still usable
    EXPECT_EQ(file_data.size(), 10u);
}

TEST(ExitWipe, ReleasedBlocksLeaveTheRegistry) {
    const std::size_t before = live_secret_blocks();
    {
        std::vector<int, WipingAllocator<int>> first(10);
        std::vector<int, WipingAllocator<int>> second(20);
        std::vector<int, WipingAllocator<int>> third(30);
        EXPECT_EQ(live_secret_blocks(), before + 3);
        second = {};
        second.shrink_to_fit();
        EXPECT_EQ(live_secret_blocks(), before + 2);
        exit_wipe();
        EXPECT_EQ(first.front(), 0x5A5A5A5A);
        EXPECT_EQ(third.back(), 0x5A5A5A5A);
    }
    EXPECT_EQ(live_secret_blocks(), before);
}

}  // namespace
}  // namespace kobalt
