// SPDX-License-Identifier: GPL-3.0-or-later
// What a finished selection does to the document and to the grab control panel's sub-frame.
#include "image/RegionSelection.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// A document and a main window that record what the selection asks of them.
struct RecordingTarget {
    ViewRect selection{1, 1, 5, 5};  // left from an earlier selection
    bool pending = false;
    bool grabWindow = false;
    std::vector<ViewRect> analysed;
    std::optional<ViewRect> grabRegion;

    SelectionTarget Target() {
        return {[this] { return selection; },
                [this](const ViewRect& r) { selection = r; },
                [this] { return pending; },
                [this] {
                    analysed.push_back(selection);
                    selection = {};
                    pending = false;
                },
                [this] { return grabWindow; },
                [this](const ViewRect& r) { grabRegion = r; }};
    }
};

RegionDrag Drag(bool move) {
    ViewTransform t;
    t.Width = t.Height = 100;
    RegionDrag drag(t, {10, 20});
    if (move) drag.MoveTo(30, 25);
    return drag;
}

TEST(RegionSelectionTest, GrabWindowRegionBecomesTheSubFrame) {
    RecordingTarget doc;
    doc.grabWindow = true;
    FinishRegionSelection(Drag(true), doc.Target());
    EXPECT_EQ(doc.selection, (ViewRect{10, 20, 30, 25}));
    EXPECT_TRUE(doc.analysed.empty());
    EXPECT_EQ(doc.grabRegion, (ViewRect{10, 20, 30, 25}));
}

TEST(RegionSelectionTest, PendingAnalysisTakesTheRegionAndLeavesTheSubFrameAlone) {
    RecordingTarget doc;
    doc.grabWindow = true;
    doc.pending = true;
    FinishRegionSelection(Drag(true), doc.Target());
    EXPECT_EQ(doc.analysed, std::vector<ViewRect>{(ViewRect{10, 20, 30, 25})});
    EXPECT_FALSE(doc.pending);
    // The panel is handed the emptied selection, which it ignores.
    ASSERT_TRUE(doc.grabRegion.has_value());
    EXPECT_TRUE(doc.grabRegion->IsEmpty());
}

TEST(RegionSelectionTest, ClickWithoutMovementClearsTheSelectionOnly) {
    RecordingTarget doc;
    doc.grabWindow = true;
    doc.pending = true;
    FinishRegionSelection(Drag(false), doc.Target());
    EXPECT_TRUE(doc.selection.IsEmpty());
    EXPECT_TRUE(doc.analysed.empty());
    EXPECT_TRUE(doc.pending);
    EXPECT_FALSE(doc.grabRegion.has_value());
}

TEST(RegionSelectionTest, OtherImageWindowsKeepTheirSelection) {
    RecordingTarget doc;
    FinishRegionSelection(Drag(true), doc.Target());
    EXPECT_EQ(doc.selection, (ViewRect{10, 20, 30, 25}));
    EXPECT_FALSE(doc.grabRegion.has_value());
}

}  // namespace
