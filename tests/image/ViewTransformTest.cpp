// SPDX-License-Identifier: GPL-3.0-or-later
// The view's coordinate transforms and the rubber band of a region selection.
#include "image/ViewTransform.h"

#include <gtest/gtest.h>

#include "common/PlaneFixtures.h"

namespace {

// Sets only zoom and image size; scroll, display origin, binning and sensor origin keep their
// defaults.
ViewTransform Transform(double zoom, int width, int height) {
    ViewTransform t;
    t.Zoom = zoom;
    t.Width = width;
    t.Height = height;
    return t;
}

// Zoom, scroll and display origin of the view, a window point, and the image pixel it must land
// on.
struct WindowToImageCase {
    const char* name;
    double zoom;
    int scrollX, scrollY, displayX, displayY;
    ViewPoint window;
    ViewPoint image;
};

class WindowToImageTest : public ::testing::TestWithParam<WindowToImageCase> {};

// The image is 1000 by 800, which sets the clamping limits in the cases below.
TEST_P(WindowToImageTest, MapsIntoTheImage) {
    const WindowToImageCase& c = GetParam();
    ViewTransform t = Transform(c.zoom, 1000, 800);
    t.ScrollX = c.scrollX;
    t.ScrollY = c.scrollY;
    t.DisplayOriginX = c.displayX;
    t.DisplayOriginY = c.displayY;
    EXPECT_EQ(t.WindowToImage(c.window), c.image);
}

// HalfZoomCentred: (300-100)/0.5 = 400 and (250-50)/0.5 = 400. ZoomFour: 13/4 = 3. Points past the
// image clamp to its edges: (900-100)/0.5 = 1600 becomes column 999, y 5000 becomes row 799, and
// (20-100)/0.5 is negative and becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowToImageTest,
    ::testing::Values(
        WindowToImageCase{"HalfZoomCentred", 0.5, 0, 0, 100, 50, {300, 250}, {400, 400}},
        WindowToImageCase{"ZoomFour", 4, 0, 0, 0, 0, {13, 13}, {3, 3}},
        // Scrolling counts whole image pixels: 10 / 4 is 2 columns, 6 / 4 one row.
        WindowToImageCase{"ZoomFourScrolled", 4, 10, 6, 0, 0, {13, 13}, {5, 4}},
        WindowToImageCase{
            "GreyBorderRightReadsLastColumn", 0.5, 0, 0, 100, 50, {900, 60}, {999, 20}},
        WindowToImageCase{"GreyBorderBelowReadsLastRow", 1, 0, 0, 0, 0, {10, 5000}, {10, 799}},
        WindowToImageCase{"LeftOfThePictureReadsColumnZero", 0.5, 0, 0, 100, 50, {20, 10}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pixel values are 1000 + 10y + x, so (10,5) holds 1060. Sensor = origin + image × bin: 100 + 10×2
// = 120 and 40 + 5×2 = 50. The readout shows the image position in parentheses, then the sensor
// position in brackets, then the value.
TEST(ViewTransformTest, BinnedSubFrameReadsSensorPixels) {
    auto plane = MakePlane(20, 10, [](int x, int y) { return 1000 + 10 * y + x; });
    plane->BinX = 2;
    plane->BinY = 2;
    plane->OriginX = 100;
    plane->OriginY = 40;
    ViewTransform t = Transform(1, 0, 0);
    t.SetPlane(*plane);
    EXPECT_EQ(t.ImageToSensor({10, 5}), (ViewPoint{120, 50}));
    EXPECT_EQ(PixelReadout(t, *plane, {10, 5}), "(10,5) [120,50] Pixel=(1060)");
    // Back from the sensor onto the window: the same pixel at zoom 1.
    EXPECT_EQ(t.SensorToWindow(ViewPoint{120, 50}), (ViewPoint{10, 5}));
}

// The top value 65535 is printed as an unsigned number, not as a negative one.
TEST(ViewTransformTest, ReadoutShowsPixelAsUnsigned) {
    auto plane = MakePlane({{65535, 1}});
    ViewTransform t = Transform(1, 0, 0);
    t.SetPlane(*plane);
    EXPECT_EQ(PixelReadout(t, *plane, {0, 0}), "(0,0) [0,0] Pixel=(65535)");
}

// Binning factors to set, and the sensor point expected for the fixed image pixel.
struct BinningCase {
    const char* name;
    int binX, binY;
    ViewPoint sensor;  // of image pixel (10, 5) with origin (100, 40)
};

class ZeroBinningTest : public ::testing::TestWithParam<BinningCase> {};

// Files may record one factor and not the other; a zero factor counts as 1 on its own axis.
TEST_P(ZeroBinningTest, ZeroFactorCountsAsOne) {
    const BinningCase& c = GetParam();
    // Zoom 2 makes the way back onto the window land on (20,10), twice image pixel (10,5),
    // whatever the binning.
    ViewTransform t = Transform(2, 100, 100);
    t.BinX = c.binX;
    t.BinY = c.binY;
    t.OriginX = 100;
    t.OriginY = 40;
    EXPECT_EQ(t.ImageToSensor({10, 5}), c.sensor);
    EXPECT_EQ(t.SensorToWindow(c.sensor), (ViewPoint{20, 10}));
}

// NoneRecorded: 100 + 10 = 110 and 40 + 5 = 45. OnlyX: 100 + 10×3 = 130, while y stays 45. OnlyY:
// 40 + 5×3 = 55.
INSTANTIATE_TEST_SUITE_P(Cases, ZeroBinningTest,
                         ::testing::Values(BinningCase{"NoneRecorded", 0, 0, {110, 45}},
                                           BinningCase{"OnlyX", 3, 0, {130, 45}},
                                           BinningCase{"OnlyY", 0, 3, {110, 55}}),
                         [](const auto& info) { return std::string(info.param.name); });

// x is (3 - 2) × 4 = 4 once two pixels are scrolled away. y is 3 × 4 + 7 = 19 with the display
// origin. WindowToImage must undo ImageToWindow.
TEST(ViewTransformTest, ImageToWindowFollowsScrollInWholePixels) {
    ViewTransform t = Transform(4, 100, 100);
    t.ScrollX = 10;  // two whole pixels scrolled away
    t.DisplayOriginY = 7;
    EXPECT_EQ(t.ImageToWindow({3, 3}), (ViewPoint{4, 19}));
    EXPECT_EQ(t.WindowToImage(t.ImageToWindow({3, 3})), (ViewPoint{3, 3}));
}

// Window point 13 lies in pixel 3, which spans 12 to 15, so the anchor snaps to 12. The cursor at
// (20,14) is in pixel (5,3), and the frame reaches that pixel's far edge at (24,16). The status
// text and selection give the end corner one past the cursor pixel, (6,4), so dx is 3 and dy is 1.
TEST(RegionDragTest, ZoomFourSnapsToWholePixels) {
    const ViewTransform t = Transform(4, 100, 100);
    RegionDrag drag(t, {13, 13});
    EXPECT_EQ(drag.Anchor(), (ViewPoint{12, 12}));
    drag.MoveTo(20, 14);
    EXPECT_EQ(drag.Frame(), (ViewRect{12, 12, 24, 16}));
    EXPECT_EQ(drag.StatusText(), "[(3,3) (6,4)] dx: 3  dy: 1");
    EXPECT_EQ(drag.Selection(), (ViewRect{3, 3, 6, 4}));
}

// At zoom 1 with bin 2 and sensor origin x 100, the anchor (50,40) maps to sensor (200,80) and the
// cursor (20,30) to (140,60). The status text keeps drag order with signed differences. Frame and
// Selection put the smaller corner first.
TEST(RegionDragTest, DragUpAndLeftOrdersCornersAndReportsNegativeDifferences) {
    ViewTransform t = Transform(1, 500, 500);
    t.BinX = t.BinY = 2;
    t.OriginX = 100;
    RegionDrag drag(t, {50, 40});
    drag.MoveTo(20, 30);
    EXPECT_EQ(drag.StatusText(), "[(200,80) (140,60)] dx: -60  dy: -20");
    EXPECT_EQ(drag.Frame(), (ViewRect{20, 30, 50, 40}));
    EXPECT_EQ(drag.Selection(), (ViewRect{140, 60, 200, 80}));
}

// A centred picture starts off the zoom's grid; the frame still covers the pixels under the
// anchor and the cursor.
TEST(RegionDragTest, CentredPictureSnapsToItsOwnPixels) {
    // At zoom 8 with display origin (3,5), image pixel x starts at 3 + 8x and pixel y at 5 + 8y.
    ViewTransform t = Transform(8, 20, 20);
    t.DisplayOriginX = 3;
    t.DisplayOriginY = 5;
    RegionDrag drag(t, {84, 50});  // image pixel (10, 5) spans x 83..90, y 45..52
    EXPECT_EQ(drag.Anchor(), (ViewPoint{83, 45}));
    // (99-3)/8 = 12 and (60-5)/8 = 6 after truncation. Far edges: 3 + 13×8 = 107 and 5 + 7×8 = 61.
    // The status text therefore ends at (13,7).
    drag.MoveTo(99, 60);  // pixel (12, 6): its far edge is (107, 61)
    EXPECT_EQ(drag.Frame(), (ViewRect{83, 45, 107, 61}));
    EXPECT_EQ(drag.StatusText(), "[(10,5) (13,7)] dx: 3  dy: 2");
}

TEST(RegionDragTest, ZoomedDragLeftKeepsTheAnchorPixel) {
    // Horizontally the frame runs from 4, the near edge of cursor pixel 1, to 12, the anchor.
    // Vertically it runs from 12 down to 24, the far edge of cursor pixel 5.
    const ViewTransform t = Transform(4, 100, 100);
    RegionDrag drag(t, {13, 13});
    drag.MoveTo(5, 21);  // left of the anchor, below it
    EXPECT_EQ(drag.Frame(), (ViewRect{4, 12, 12, 24}));
}

// Without a MoveTo the drag reports no movement and gives an empty selection.
TEST(RegionDragTest, ClickWithoutMovementSelectsNothing) {
    RegionDrag drag(Transform(1, 100, 100), {30, 30});
    EXPECT_FALSE(drag.Moved());
    EXPECT_TRUE(drag.Selection().IsEmpty());
}

TEST(RegionDragTest, PositionsLeftOfOrAboveTheWindowCountAsZero) {
    // Both coordinates clamp to 0, so the selection runs from the window corner to the anchor.
    RegionDrag drag(Transform(1, 100, 100), {30, 30});
    drag.MoveTo(-5, 0xFFFF);  // the mouse reports 16-bit coordinates: 0xFFFF is -1
    EXPECT_EQ(drag.End(), (ViewPoint{0, 0}));
    EXPECT_EQ(drag.Selection(), (ViewRect{0, 0, 30, 30}));
}

}  // namespace
