// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics window's lines and its stored list of shown items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/PlaneFixtures.h"
#include "image/StatisticsItems.h"

namespace {

// One case: the stored text, the items ParseDisplayedItems must give for it, and the text
// FormatDisplayedItems must write for those items.
struct ListCase {
    const char* stored;
    std::vector<int> items;
    const char* written;
};

class DisplayedItemsTest : public ::testing::TestWithParam<ListCase> {};

// Parse, then format the parsed items. The written form joins items with bare commas, so "3,
// 12abc,abc" is written as "3,12,0".
TEST_P(DisplayedItemsTest, StoredListReadsLikeCDecimalsWithoutRepeats) {
    const ListCase c = GetParam();
    const std::vector<int> items = ParseDisplayedItems(c.stored);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(FormatDisplayedItems(items), c.written);
}

// "" parses to {0}. In "3, 12abc,abc" the leading space is skipped, digits stop at the first other
// character, and an item with no digits reads as 0. In "4,4,-1,7" the repeated 4 and the -1 are
// dropped. A value past int range is clamped to 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Lists, DisplayedItemsTest,
    ::testing::Values(ListCase{"0,2,5", {0, 2, 5}, "0,2,5"}, ListCase{"", {0}, "0"},
                      ListCase{"3, 12abc,abc", {3, 12, 0}, "3,12,0"},
                      ListCase{"4,4,-1,7", {4, 7}, "4,7"},
                      ListCase{"99999999999,1", {2147483647, 1}, "2147483647,1"}));

// Adding distinct values 0 to kMaxDisplayedItems - 1 fills the list. The next add returns false
// and leaves the size at the limit.
TEST(DisplayedItemsTest, ListHoldsAtMostAHundredItems) {
    std::vector<int> items;
    for (int i = 0; i < kMaxDisplayedItems; ++i) ASSERT_TRUE(AddDisplayedItem(items, i));
    EXPECT_FALSE(AddDisplayedItem(items, 1000));
    EXPECT_EQ(items.size(), static_cast<size_t>(kMaxDisplayedItems));
}

// Item 0 is the file name, 1 the date, 2 the brightest pixel, 5 the mean and 8 the exposure time.
// Item 9 gives kEmptyStatisticsLine. Without GpsOpenTime the date comes from ObservationTime as
// seconds since 1970, so 86400 is one day later. Once GpsOpenTime is set, it is shown as it
// stands.
TEST(StatisticsLinesTest, LinesOfAnImageAndTheirUnknownForms) {
    auto plane = MakePlane({{1, 2}, {3, 4}});
    plane->Brightest = 4;
    plane->BrightestX = 1;
    plane->BrightestY = 1;
    plane->Mean = 2.5;
    plane->ExposureTime = 1.5;
    plane->ObservationTime = 86400;
    EXPECT_EQ(StatisticsItemLine(0, true, "M51.fit", plane.get()), "Filename: M51.fit");
    EXPECT_EQ(StatisticsItemLine(1, true, "", plane.get()), "Date: 1970-01-02T00:00:00");
    std::strcpy(plane->GpsOpenTime, "2026-12-16T01:02:03.456");
    EXPECT_EQ(StatisticsItemLine(1, true, "", plane.get()), "Date: 2026-12-16T01:02:03.456");
    // The brightest value sits in a fixed-width field, followed by its position in the image.
    EXPECT_EQ(StatisticsItemLine(2, true, "", plane.get()), "Brightest:      4 at (1,1)");
    EXPECT_EQ(StatisticsItemLine(5, true, "", plane.get()), "Mean: 2.5");
    EXPECT_EQ(StatisticsItemLine(8, true, "", plane.get()), "Exposure Time: 1.500");

    // An image window without an image, and no image window at all.
    EXPECT_EQ(StatisticsItemLine(0, true, "Grab Window", nullptr), "Filename: Grab Window");
    // With no plane, the date reads "N/A" and figures read "Unknown", but the file name is still
    // the given text. With the second argument false, the name and date read "Unknown" even with a
    // plane, and the exposure time reads 0.000.
    EXPECT_EQ(StatisticsItemLine(1, true, "", nullptr), "Date: N/A");
    EXPECT_EQ(StatisticsItemLine(4, true, "", nullptr), "Std Dev: Unknown");
    EXPECT_EQ(StatisticsItemLine(0, false, "x", plane.get()), "Filename: Unknown");
    EXPECT_EQ(StatisticsItemLine(1, false, "", plane.get()), "Date: Unknown");
    EXPECT_EQ(StatisticsItemLine(8, false, "", plane.get()), "Exposure Time: 0.000");
    EXPECT_EQ(StatisticsItemLine(9, true, "", plane.get()), kEmptyStatisticsLine);
}

// Every numeric field is set to its largest value. The check starts at item 2, past the file name
// and date lines, and each line must fit within the longest of WidestStatisticsLines.
TEST(StatisticsLinesTest, WidestLinesAreAtLeastAsWideAsAnyImagesLines) {
    auto plane = MakePlane({{0}});
    plane->Brightest = 65535;
    plane->BrightestX = plane->BrightestY = 65535;
    plane->Dimmest = 65536;
    plane->DimmestX = plane->DimmestY = 65535;
    plane->StdDev = plane->Mean = plane->Mode = plane->Median = 65535;
    plane->ExposureTime = 3600;
    size_t widest = 0;
    for (const std::string& line : WidestStatisticsLines()) widest = std::max(widest, line.size());
    for (int item = 2; item < kStatisticsItemCount; ++item)
        EXPECT_LE(StatisticsItemLine(item, true, "", plane.get()).size(), widest) << item;
}

}  // namespace
