// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/RowExtremes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

class RowExtremesTest : public ::testing::TestWithParam<RowExtremesKernel> {};

// Each kernel over lengths around the vector widths, with the extremes planted at the first,
// the last and a middle position (where a vector tail would miss them).
TEST_P(RowExtremesTest, FindsTheExtremes) {
    const RowExtremesKernel kernel = GetParam();
    if (!RowExtremesKernelAvailable(kernel))
        GTEST_SKIP() << "this processor does not run the " << RowExtremesKernelName(kernel)
                     << " kernel";
    std::mt19937 random(7);
    std::uniform_int_distribution<int> middle(1000, 3000);
    // With no values the result keeps its starting extremes, minimum 0xFFFF and maximum 0, and a
    // null row is accepted for a count of 0.
    const RowExtremes empty = FindRowExtremes(kernel, nullptr, 0);
    EXPECT_EQ(empty.minimum, 0xFFFFu);
    EXPECT_EQ(empty.maximum, 0u);
    // Counts around the 8-, 16-, 32- and 64-value marks, plus long rows with and without a
    // remainder.
    for (size_t count : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 4096, 4099}) {
        for (size_t spot : {size_t{0}, count / 2, count - 1}) {
            for (auto [low, high] : {std::pair{0, 65535}, {999, 3001}, {1, 32768}}) {
                std::vector<uint16_t> row(count);
                // Filler stays within 1000..3000, inside every planted pair except 999..3001,
                // where the planted values lie just outside it.
                for (auto& v : row) v = static_cast<uint16_t>(middle(random));
                row[spot] = static_cast<uint16_t>(high);
                // For a single value, or an odd count with spot at the middle, both writes hit the
                // same index; std::minmax_element below still gives the right answer.
                row[count - 1 - spot] = static_cast<uint16_t>(count == 1 ? high : low);
                const auto [lowest, highest] = std::minmax_element(row.begin(), row.end());
                const RowExtremes found = FindRowExtremes(kernel, row.data(), count);
                ASSERT_EQ(found.minimum, *lowest) << count;
                ASSERT_EQ(found.maximum, *highest) << count;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RowExtremesTest,
                         ::testing::Values(RowExtremesKernel::Portable, RowExtremesKernel::Avx2),
                         [](const auto& info) { return RowExtremesKernelName(info.param); });

}  // namespace
