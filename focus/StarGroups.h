// SPDX-License-Identifier: GPL-3.0-or-later
// Connected groups of pixels above the detection level (8-connected), found in one pass over
// the area as horizontal runs that are joined with the runs of the row above.
//
// A group is handed on as soon as a row passes without touching it, and every row's end is
// announced, so that the caller can measure stars while their rows are still in the cache:
// on a large frame, reading the frame a second time star by star costs more than the pass.
#pragma once

#include <cstdint>
#include <vector>

#include "focus/StarBackground.h"

namespace starmeasure {

struct PixelRun {
    int y = 0;
    int x0 = 0, x1 = 0;  // columns x0 to x1 - 1
    int next = -1;       // the group's next run, or -1
    int group = -1;      // the group the run joined first (a root only until groups merge)
    uint16_t peak = 0;   // the run's brightest pixel
};

struct PixelGroup {
    int firstRun = 0;  // runs follow through PixelRun::next
    int pixels = 0;
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive bounds
    int peakX = 0, peakY = 0;                      // first brightest pixel in reading order
    uint16_t peak = 0;
};

class GroupSink {
  public:
    virtual ~GroupSink() = default;
    // A complete group; runs stays valid until FindGroups returns.
    virtual void GroupDone(const PixelGroup& group, const std::vector<PixelRun>& runs) = 0;
    // Row y has been scanned and every group that ended above it handed on; runs holds the
    // runs of every row scanned so far, row by row.
    virtual void RowDone(int y, const std::vector<PixelRun>& runs) = 0;
    // The pass is over; the runs are still valid.
    virtual void PassDone() = 0;
};

// Groups of pixels brighter than their tile's level + sigmas x the grid's noise; a pixel at or
// above ceiling always counts, so that clipped sky is found too.
void FindGroups(const PixelView& image, const Area& area, const BackgroundGrid& grid, double sigmas,
                uint16_t ceiling, GroupSink& sink);

}  // namespace starmeasure
