// SPDX-License-Identifier: GPL-3.0-or-later
// The end of a region selection: the region becomes the document's selection, is analysed when
// "Analyze Region" waits for one, and for the camera's grab window goes on to the grab control
// panel as the sub-frame. An analysis empties the selection first, so a region becomes the
// sub-frame only when no analysis was pending.
#pragma once

#include <functional>

#include "image/ViewTransform.h"

// What the view's document and the main window offer to the selection, in sensor pixels.
struct SelectionTarget {
    std::function<ViewRect()> Selection;
    std::function<void(const ViewRect&)> SetSelection;
    std::function<bool()> AnalyzeRegionPending;
    std::function<void()> AnalyzeRegion;  // analyses the selection and empties it
    std::function<bool()> IsGrabWindow;
    std::function<void(const ViewRect&)> SetGrabRegion;
};

void FinishRegionSelection(const RegionDrag& drag, const SelectionTarget& target);
