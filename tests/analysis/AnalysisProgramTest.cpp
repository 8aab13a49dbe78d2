// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis windows and the view's mouse inside the started program: the View commands, the
// image they follow, the levels they hand back to the view, and selections in image windows.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <optional>

#include "analysis/AnalysisWindows.h"
#include "analysis/HistogramDialog.h"
#include "analysis/ImageStatisticsDialog.h"
#include "common/ShellFixture.h"
#include "focus/SyntheticStars.h"
#include "view/LumentaView.h"

namespace {

using C = CMainFrame::Command;

// The camera side as far as a selection reaches it.
class RegionRecorder : public ICameraCommands {
  public:
    // The recorder keeps a reference to the test's vector, which must outlive it. Only
    // SetGrabRegion records anything; the other commands do nothing.
    explicit RegionRecorder(std::vector<ImageRect>& regions) : regions_(regions) {}
    void OnCameraCommand(CameraCommand) override {}
    CommandState QueryCameraCommand(CameraCommand) override { return {}; }
    void SetGrabRegion(const ImageRect& region) override { regions_.push_back(region); }

  private:
    std::vector<ImageRect>& regions_;
};

class AnalysisProgramTest : public ShellTest {
  protected:
    // These are looked up as children of the frame each time and are null until the View command
    // first creates them.
    CImageStatisticsDialog* Statistics() const {
        return Frame()->findChild<CImageStatisticsDialog*>();
    }
    CHistogramDialog* Histogram() const { return Frame()->findChild<CHistogramDialog*>(); }

    // Puts an analysed 40 x 30 frame, binned 2 x 2 from sensor (100, 40), into the grab window.
    CLumentaDoc* GrabWindowWithFrame() {
        CLumentaDoc* grab = Documents().front();
        // Each pixel's value is 1000 + 10y + x, so (10, 5) reads 1060 and (29, 19), the brightest
        // in any region, reads 1219.
        grab->Plane = MakePlane(40, 30, [](int x, int y) { return 1000 + 10 * y + x; });
        grab->Plane->BinX = grab->Plane->BinY = 2;
        grab->Plane->OriginX = 100;
        grab->Plane->OriginY = 40;
        grab->Plane->Analyze(ImageRect{});
        grab->ApplyAutoLevels();
        grab->UpdateAllViews(nullptr, 1);
        return grab;
    }
    // The view after a paint, so the picture's place in the window is known.
    CLumentaView* PaintedView() {
        CLumentaView* view = Frame()->ActiveView();
        // Grabbing the viewport forces a paint, which fixes the zoom and offset that ImageToWindow
        // converts with.
        view->viewport()->grab();
        return view;
    }
    QPoint WindowPoint(CLumentaView* view, int ix, int iy) {
        // The point is moved one window pixel in from the image pixel's corner, so it lands on
        // that pixel rather than on its edge.
        return view->ImageToWindow(ix, iy) + QPoint(1, 1);
    }
    void Mouse(CLumentaView* view, QEvent::Type type, QPoint at) {
        // Press and release carry the left button. A move carries no button but reports the left
        // button held, so it acts as a drag between press and release.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, QPointF(at), view->viewport()->mapToGlobal(QPointF(at)), button,
                          held, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
    void Drag(CLumentaView* view, QPoint from, QPoint to) {
        Mouse(view, QEvent::MouseButtonPress, from);
        Mouse(view, QEvent::MouseMove, to);
        Mouse(view, QEvent::MouseButtonRelease, to);
    }
};

TEST_F(AnalysisProgramTest, ViewCommandsOpenWindowsThatFollowTheActiveImage) {
    Frame()->Action(C::Statistics)->trigger();
    Frame()->Action(C::Histogram)->trigger();
    Frame()->UpdateMenus();
    ASSERT_TRUE(Statistics() && Histogram());
    EXPECT_TRUE(Statistics()->IsOpen() && Histogram()->IsOpen());
    EXPECT_TRUE(Frame()->Action(C::Statistics)->isChecked());
    EXPECT_TRUE(Frame()->Action(C::Histogram)->isChecked());
    // Before any file is opened, the active image is the grab window.
    EXPECT_EQ(Statistics()->LineTexts().front(), "Filename: Grab Window");

    // The lowest value is 2000, at x < 4 and y a multiple of 7, which the histogram range must
    // report.
    auto plane = MakePlane(64, 64, [](int x, int y) { return 2000 + 16 * (x / 4) + (y % 7); });
    CLumentaDoc* opened =
        app_->OpenDocumentFile(QString::fromStdString(WriteFits("stars.fit", *plane)));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Statistics()->LineTexts().front(), "Filename: stars.fit");
    EXPECT_EQ(Histogram()->RangeLow(), 2000);
    EXPECT_EQ(Histogram()->MinEdit()->text(), QString::number(opened->Plane->DisplayBlack));

    // New levels typed into the histogram window redraw the image's view, without announcing it
    // again; the rebuild drops the view's selection.
    opened->Selection = ImageRect{0, 0, 10, 10};
    Histogram()->MaxEdit()->setText("2100");
    Histogram()->UpdateButton()->click();
    EXPECT_EQ(opened->Plane->DisplayWhite, 2100);
    EXPECT_TRUE(opened->Selection.IsEmpty());

    Frame()->Action(C::Statistics)->trigger();
    Frame()->UpdateMenus();
    EXPECT_FALSE(Statistics()->IsOpen());
    EXPECT_FALSE(Frame()->Action(C::Statistics)->isChecked());
    // Closing the statistics window stores the chosen items as "0,1".
    EXPECT_EQ(ReadSettingString("Statistics", "DisplayedItemsList", ""), "0,1");
}

TEST_F(AnalysisProgramTest, MouseOverTheImageReadsImageAndSensorPixel) {
    GrabWindowWithFrame();
    CLumentaView* view = PaintedView();
    Mouse(view, QEvent::MouseMove, WindowPoint(view, 10, 5));
    ASSERT_FALSE(Recorder().StatusTexts().empty());
    EXPECT_EQ(Recorder().StatusTexts().back(),
              (std::pair<int, std::string>{PaneMessage, "(10,5) [120,50] Pixel=(1060)"}));
}

TEST_F(AnalysisProgramTest, GrabWindowSelectionBecomesTheSubFrame) {
    std::vector<ImageRect> regions;
    Frame()->SetCameraCommands(std::make_unique<RegionRecorder>(regions));
    CLumentaDoc* grab = GrabWindowWithFrame();
    CLumentaView* view = PaintedView();
    // The drag runs backwards from (10, 5) to (4, 2). The selection still comes out ordered and in
    // sensor coordinates: x runs from 100 + 2 × 4 = 108 to 120 and y from 40 + 2 × 2 = 44 to 50.
    Drag(view, WindowPoint(view, 10, 5), WindowPoint(view, 4, 2));
    EXPECT_EQ(grab->Selection, (ImageRect{108, 44, 120, 50}));
    // The camera must get exactly one region, the same one as the selection.
    EXPECT_EQ(regions, std::vector<ImageRect>{grab->Selection});
}

TEST_F(AnalysisProgramTest, PendingRegionAnalysisTakesTheSelectionAndLeavesTheSubFrame) {
    std::vector<ImageRect> regions;
    Frame()->SetCameraCommands(std::make_unique<RegionRecorder>(regions));
    CLumentaDoc* grab = GrabWindowWithFrame();
    CLumentaView* view = PaintedView();
    Frame()->Action(C::AnalyzeRegion)->trigger();
    ASSERT_TRUE(grab->AnalyzeRegionPending);
    Mouse(view, QEvent::MouseMove, WindowPoint(view, 2, 2));
    // While a region analysis is pending, the cursor over the image is a cross.
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);

    // Zoomed in, the frame covers the pixel under the cursor: columns 20 to 29, rows 10 to 19,
    // whose brightest pixel is (29, 19).
    ASSERT_GT(view->Zoom(), 1);
    // Finishing the drag ends the pending analysis and clears the selection. It analyses only the
    // dragged pixels, so the brightest is 1000 + 190 + 29. The camera gets one empty region,
    // meaning the full frame, and the cross cursor goes away.
    Drag(view, WindowPoint(view, 20, 10), WindowPoint(view, 29, 19));
    EXPECT_FALSE(grab->AnalyzeRegionPending);
    EXPECT_TRUE(grab->Selection.IsEmpty());
    EXPECT_EQ(grab->Plane->Brightest, 1000 + 10 * 19 + 29);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_TRUE(regions.front().IsEmpty());
    EXPECT_NE(view->viewport()->cursor().shape(), Qt::CrossCursor);
}

TEST_F(AnalysisProgramTest, FocusWindowMeasuresTheActiveImageOrItsSelectedRegion) {
    using namespace synthetic;
    // 16 stars, every 50 pixels from 40.
    synthetic::Frame stars(220, 220);
    const Profile star = Profile::MakeGaussian(1.8);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            stars.AddStar(star, 40.3 + 50 * column, 40.6 + 50 * row, 40000 * 1.8 * 1.8);
    CLumentaDoc* opened = app_->OpenDocumentFile(
        QString::fromStdString(WriteFits("stars.fit", *stars.Read(Sky{}, 9))));
    ASSERT_NE(opened, nullptr);

    Frame()->Action(C::FocusWindow)->trigger();
    Frame()->UpdateMenus();
    EXPECT_TRUE(Frame()->Action(C::FocusWindow)->isChecked());
    CFocusWindow& focus = dynamic_cast<CAnalysisWindows*>(Frame()->AnalysisWindows())->Focus();
    focus.WaitForMeasurements();
    EXPECT_EQ(focus.FigureTexts()[0], "stars.fit");
    EXPECT_EQ(focus.Shown().StarCount, 16);

    // The second column of stars, dragged out with the mouse.
    CLumentaView* view = PaintedView();
    // Columns 65 to 114 hold only the star column near x = 90. The selection's right and bottom
    // edges lie one past the last pixel, giving 115 − 65 = 50 by 205, as the figure text shows.
    Drag(view, WindowPoint(view, 65, 0), WindowPoint(view, 114, 204));
    ASSERT_EQ(opened->Selection, (ImageRect{65, 0, 115, 205}));
    focus.WaitForMeasurements();
    EXPECT_EQ(focus.Shown().StarCount, 4);
    EXPECT_EQ(focus.FigureTexts()[0], QString::fromUtf8("stars.fit, region 50\u00d7205"));

    // Back to the grab window, which has no pixels: nothing to show.
    Frame()->ActivateDocument(Documents().front());
    focus.WaitForMeasurements();
    EXPECT_EQ(focus.FigureTexts()[0], "Grab Window");
    EXPECT_EQ(focus.FigureTexts()[1], QString::fromUtf8("\u2014"));

    // Triggering the command again closes the focus window.
    Frame()->Action(C::FocusWindow)->trigger();
    EXPECT_FALSE(focus.IsOpen());
}

}  // namespace
