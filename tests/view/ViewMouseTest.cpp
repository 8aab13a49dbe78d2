// SPDX-License-Identifier: GPL-3.0-or-later
// The view's mouse: readout, rubber band, crosshair, and where a finished selection goes.
#include "view/ViewMouse.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <optional>

#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"

namespace {

// A viewport showing a 20 x 10 plane binned 2 x 2 from sensor (100, 40) at zoom 4, and a
// document and main window that record what the selection does.
class ViewMouseTest : public ::testing::Test {
  protected:
    // Binning 2 and origin (100, 40) make image pixel (x, y) sensor pixel (100 + 2x, 40 + 2y).
    ViewMouseTest() {
        plane->BinX = plane->BinY = 2;
        plane->OriginX = 100;
        plane->OriginY = 40;
        viewport.resize(200, 200);
        viewport.show();
    }

    // Transform refuses when there is no picture; otherwise it sets only zoom 4 and the plane, so
    // window point (41, 22) is image pixel (10, 5).
    CViewMouse::Hooks Hooks() {
        CViewMouse::Hooks hooks;
        hooks.Transform = [this](ViewTransform& t) {
            if (!hasPicture) return false;
            t.Zoom = 4;
            t.SetPlane(*plane);
            return true;
        };
        hooks.Plane = [this]() -> const CImagePlane* { return hasPicture ? plane.get() : nullptr; };
        // In order: Selection, SetSelection, AnalyzeRegionPending, AnalyzeRegion, IsGrabWindow and
        // SetGrabRegion. AnalyzeRegion moves the selection into analysed and clears the selection
        // and the pending flag; IsGrabWindow always answers true.
        hooks.Target = {[this] { return selection; },
                        [this](const ViewRect& r) { selection = r; },
                        [this] { return pending; },
                        [this] {
                            analysed = selection;
                            selection = {};
                            pending = false;
                        },
                        [this] { return true; },
                        [this](const ViewRect& r) { grabRegion = r; }};
        return hooks;
    }

    void Send(QEvent::Type type, QPoint at) {
        // A move carries no button; a release reports no button still held, and a press holds the
        // left one.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, QPointF(at), viewport.mapToGlobal(QPointF(at)), button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(&viewport, &event);
    }
    std::string LastStatus() const {
        const auto texts = recorder.StatusTexts();
        // Only the last status text counts; with none, the empty string is returned.
        return texts.empty() ? "" : texts.back().second;
    }

    OperatorRecorder recorder;
    std::unique_ptr<CImagePlane> plane =
        MakePlane(20, 10, [](int x, int y) { return 1000 + 10 * y + x; });
    bool hasPicture = true;
    bool pending = false;
    // Starts non-empty, so the tests can see a click clear it.
    ViewRect selection{100, 40, 104, 44};
    std::optional<ViewRect> analysed;
    std::optional<ViewRect> grabRegion;
    QWidget viewport;
    // Declared last, so the viewport and every field its hooks read exist before it is built.
    CViewMouse mouse{&viewport, Hooks()};
};

TEST_F(ViewMouseTest, ReadoutShowsImageAndSensorPixel) {
    // 41 / 4 = 10 and 22 / 4 = 5 give sensor (100 + 20, 40 + 10) = (120, 50), and the plane value
    // 1000 + 10 * 5 + 10 = 1060.
    Send(QEvent::MouseMove, {41, 22});
    EXPECT_EQ(recorder.StatusTexts(),
              (std::vector<std::pair<int, std::string>>{{0, "(10,5) [120,50] Pixel=(1060)"}}));
}

TEST_F(ViewMouseTest, NoPictureNoReadoutNoSelection) {
    hasPicture = false;
    Send(QEvent::MouseMove, {41, 22});
    // Without a picture, neither a move nor a press has any effect.
    Send(QEvent::MouseButtonPress, {13, 13});
    EXPECT_FALSE(mouse.IsSelecting());
    EXPECT_TRUE(recorder.StatusTexts().empty());
}

TEST_F(ViewMouseTest, DragUpAndLeftSelectsOrderedSensorRegionAndHandsItToThePanel) {
    Send(QEvent::MouseButtonPress, {41, 22});  // anchor snaps to (40, 20): image (10, 5)
    EXPECT_TRUE(mouse.IsSelecting());
    Send(QEvent::MouseMove, {9, 6});  // snaps to (8, 4): image (2, 1)
    // The anchor's sensor point comes first, then the current one; dx = 104 - 120 and dy = 42 -
    // 50.
    EXPECT_EQ(LastStatus(), "[(120,50) (104,42)] dx: -16  dy: -8");
    Send(QEvent::MouseButtonRelease, {9, 6});
    EXPECT_FALSE(mouse.IsSelecting());
    // The stored region has its corners ordered even though the drag went up and left.
    EXPECT_EQ(selection, (ViewRect{104, 42, 120, 50}));
    // Since IsGrabWindow answers true and no analysis is pending, the finished region also becomes
    // the grab region.
    EXPECT_EQ(grabRegion, selection);
    EXPECT_FALSE(analysed.has_value());
}

TEST_F(ViewMouseTest, ClickWithoutMovementClearsTheSelection) {
    Send(QEvent::MouseButtonPress, {41, 22});
    // A release on the press point leaves nothing selected and sets no grab region.
    Send(QEvent::MouseButtonRelease, {41, 22});
    EXPECT_TRUE(selection.IsEmpty());
    EXPECT_FALSE(grabRegion.has_value());
}

TEST_F(ViewMouseTest, PendingAnalysisShowsCrosshairTakesTheRegionAndLeavesTheSubFrame) {
    pending = true;
    Send(QEvent::MouseMove, {30, 30});
    EXPECT_EQ(viewport.cursor().shape(), Qt::CrossCursor);
    // Press at image (3, 3), release at image (5, 3). The region reaches the far edge of pixel (5,
    // 3): 100 + 2 * 6 = 112 and 40 + 2 * 4 = 48.
    Send(QEvent::MouseButtonPress, {13, 13});
    Send(QEvent::MouseMove, {20, 14});
    Send(QEvent::MouseButtonRelease, {20, 14});
    EXPECT_EQ(analysed, (ViewRect{106, 46, 112, 48}));
    ASSERT_TRUE(grabRegion.has_value());
    // The grab region is still set, but to an empty rectangle.
    EXPECT_TRUE(grabRegion->IsEmpty());
    EXPECT_EQ(viewport.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ViewMouseTest, PressIsIgnoredWhileAnotherWindowHoldsTheMouse) {
    QWidget other;
    other.show();
    // Another widget holds the mouse grab while the press arrives.
    other.grabMouse();
    Send(QEvent::MouseButtonPress, {13, 13});
    other.releaseMouse();
    EXPECT_FALSE(mouse.IsSelecting());
}

TEST_F(ViewMouseTest, RubberBandInvertsWholeZoomedPixels) {
    Send(QEvent::MouseButtonPress, {13, 13});
    Send(QEvent::MouseMove, {20, 14});  // frame (12, 12) to (24, 16)
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(QColor(127, 127, 127));
    QPainter painter(&picture);
    mouse.PaintDragFrame(painter);
    painter.end();
    // Inverting grey 127 gives 255 - 127 = 128 in each channel.
    const QColor inverted(128, 128, 128);
    EXPECT_EQ(picture.pixelColor(12, 12), inverted);
    EXPECT_EQ(picture.pixelColor(23, 15), inverted);
    // An inside pixel keeps its grey, so only the frame's edge pixels are inverted.
    EXPECT_EQ(picture.pixelColor(18, 14), QColor(127, 127, 127));
    // (24, 16) lies just past the frame's last zoomed pixel and is untouched.
    EXPECT_EQ(picture.pixelColor(24, 16), QColor(127, 127, 127));
}

}  // namespace
