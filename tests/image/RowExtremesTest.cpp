#include "image/RowExtremes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Every kernel this machine runs, over lengths around the vector widths, with the extremes
// planted at the first, the last and a middle position (where a vector tail would miss them).
TEST(RowExtremesTest, EveryKernelFindsTheExtremes) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> middle(1000, 3000);
    for (RowExtremesKernel kernel : {RowExtremesKernel::Portable, RowExtremesKernel::Avx2}) {
        if (!RowExtremesKernelAvailable(kernel)) continue;
        const RowExtremes empty = FindRowExtremes(kernel, nullptr, 0);
        EXPECT_EQ(empty.minimum, 0xFFFFu);
        EXPECT_EQ(empty.maximum, 0u);
        for (size_t count : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 4096, 4099}) {
            for (size_t spot : {size_t{0}, count / 2, count - 1}) {
                for (auto [low, high] : {std::pair{0, 65535}, {999, 3001}, {1, 32768}}) {
                    std::vector<uint16_t> row(count);
                    for (auto& v : row) v = static_cast<uint16_t>(middle(random));
                    row[spot] = static_cast<uint16_t>(high);
                    row[count - 1 - spot] = static_cast<uint16_t>(count == 1 ? high : low);
                    const auto [lowest, highest] = std::minmax_element(row.begin(), row.end());
                    const RowExtremes found = FindRowExtremes(kernel, row.data(), count);
                    ASSERT_EQ(found.minimum, *lowest) << static_cast<int>(kernel) << " " << count;
                    ASSERT_EQ(found.maximum, *highest) << static_cast<int>(kernel) << " " << count;
                }
            }
        }
    }
}

}  // namespace
