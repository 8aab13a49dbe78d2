// Connected groups of pixels above the detection level (8-connected), found in one pass over
// the area as horizontal runs that are joined with the runs of the row above.
#pragma once

#include <cstdint>
#include <vector>

#include "focus/StarBackground.h"

namespace starmeasure {

struct PixelRun {
    int y = 0;
    int x0 = 0, x1 = 0;  // columns x0 to x1 - 1
};

struct PixelGroup {
    int firstRun = 0, runCount = 0;  // into the runs, which are ordered by group
    int pixels = 0;
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive bounds
    int peakX = 0, peakY = 0;
    uint16_t peak = 0;
};

struct GroupList {
    std::vector<PixelRun> runs;
    std::vector<PixelGroup> groups;
};

// Groups of pixels brighter than their tile's level + sigmas x the grid's noise.
void FindGroups(const PixelView& image, const Area& area, const BackgroundGrid& grid, double sigmas,
                GroupList& out);

}  // namespace starmeasure
