// SPDX-License-Identifier: GPL-3.0-or-later
// The Focus window over an image: its figures, the selected region, the graph of a run and the
// place and pixel scale it keeps in the settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QScreen>
#include <algorithm>
#include <functional>

#include "analysis/AnalysisTestSupport.h"
#include "analysis/FocusWindow.h"
#include "base/SettingsStore.h"
#include "common/ScopedSettings.h"
#include "focus/SyntheticStars.h"

namespace {

using namespace synthetic;

// 16 Gaussian stars of one width, every 50 pixels from 40, on a 220 x 220 sky.
std::unique_ptr<CImagePlane> StarField(double sigma, uint32_t seed = 3) {
    Frame frame(220, 220);
    const Profile star = Profile::MakeGaussian(sigma);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            frame.AddStar(star, 40.3 + 50 * column, 40.6 + 50 * row, 40000 * sigma * sigma);
    return frame.Read(Sky{}, seed);
}

class FocusWindowTest : public ::testing::Test {
  protected:
    FocusWindowTest() { window_.plane = StarField(2.0); }
    // The window measures on its own thread; the test waits for what it handed over.
    void Settle() { focus_.WaitForMeasurements(); }
    // A frame of the grab as the main window announces it: rebuilt, then delivered.
    void Deliver(double sigma) {
        window_.plane = StarField(sigma, static_cast<uint32_t>(sigma * 100));
        focus_.SetImage(window_.Image());
        focus_.FrameDelivered(&window_);
        Settle();
    }

    ScopedSettings settings_;
    FakeImageWindow window_;
    CFocusWindow focus_;
};

TEST_F(FocusWindowTest, OpeningMeasuresTheActiveImage) {
    focus_.SetImage(window_.Image());
    EXPECT_EQ(focus_.FramesMeasured(), 0u);  // closed: nothing is measured
    ASSERT_TRUE(focus_.Create(nullptr));
    Settle();

    const QStringList texts = focus_.FigureTexts();
    ASSERT_EQ(texts.size(), 6);
    EXPECT_EQ(texts[0], "image.fit");
    EXPECT_EQ(texts[1], "16");
    EXPECT_EQ(focus_.Shown().StarCount, 16);
    EXPECT_NEAR(focus_.Shown().MedianFwhm, 2.3548 * 2.0, 0.15);
    EXPECT_EQ(texts[2], QString::fromStdString(FormatFocusWidth(focus_.Shown().MedianHfr, 0)));
    EXPECT_TRUE(texts[3].endsWith(" px")) << texts[3].toStdString();
    EXPECT_EQ(texts[4], QString::number(focus_.Shown().BrightestPeak));
    EXPECT_TRUE(texts[5].endsWith(" ms")) << texts[5].toStdString();
}

TEST_F(FocusWindowTest, ArcsecondsFollowThePixelScaleAndTheBinning) {
    window_.plane->BinX = window_.plane->BinY = 2;
    focus_.SetImage(window_.Image());
    focus_.Create(nullptr);
    Settle();
    focus_.SetPixelScale(0.6);  // per unbinned pixel: 1.2" per pixel of this image
    const double hfr = focus_.Shown().MedianHfr;
    EXPECT_EQ(focus_.FigureTexts()[2], QString::fromStdString(FormatFocusWidth(hfr, 1.2)));
    EXPECT_EQ(ReadSettingDouble("Focus", "PixelScale", "0"), 0.6);

    // The scale comes back with the next window.
    CFocusWindow again;
    EXPECT_DOUBLE_EQ(again.PixelScale(), 0.6);
}

TEST_F(FocusWindowTest, ASelectedRegionIsMeasuredAlone) {
    ImageRect region;  // the second column of stars, x 65..115
    ActiveImage image = window_.Image();
    image.Region = [&region] { return region; };
    focus_.SetImage(image);
    focus_.Create(nullptr);
    Settle();
    EXPECT_EQ(focus_.Shown().StarCount, 16);

    region = ImageRect{65, 0, 115, 220};
    focus_.SelectionChanged();
    Settle();
    EXPECT_EQ(focus_.Shown().StarCount, 4);
    EXPECT_EQ(focus_.FigureTexts()[0], QString::fromUtf8("image.fit, region 50\u00d7220"));

    region = ImageRect{};
    focus_.SelectionChanged();
    Settle();
    EXPECT_EQ(focus_.Shown().StarCount, 16);
    EXPECT_EQ(focus_.FigureTexts()[0], "image.fit");
}

// During a run, a region dragged in the grab window becomes the panel's sub-frame; the frames
// that follow empty the selection, and the window goes on measuring that region until the run
// ends, and says so.
TEST_F(FocusWindowTest, ARegionDraggedDuringARunIsMeasuredUntilTheRunEnds) {
    ImageRect region;
    auto image = [&] {
        ActiveImage active = window_.Image();
        active.Region = [&region] { return region; };
        return active;
    };
    focus_.SetImage(image());
    focus_.Create(nullptr);
    focus_.GrabStarted(CFocusWindow::kFocusFrameType);
    auto deliver = [&] {
        region = ImageRect{};  // a new frame empties the selection
        focus_.SetImage(image());
        focus_.FrameDelivered(&window_);
        Settle();
    };
    deliver();
    EXPECT_EQ(focus_.Shown().StarCount, 16);

    region = ImageRect{65, 0, 115, 220};  // the second column of stars
    focus_.SelectionChanged();
    Settle();
    const QString dragged =
        QString::fromUtf8("image.fit, region 50\u00d7220 dragged during the run");
    EXPECT_EQ(focus_.Shown().StarCount, 4);
    EXPECT_EQ(focus_.FigureTexts()[0], dragged);
    deliver();
    EXPECT_EQ(focus_.Shown().StarCount, 4);
    EXPECT_EQ(focus_.FigureTexts()[0], dragged);
    EXPECT_EQ(focus_.History().Points().back().Stars, 4);

    // The next grab is taken with the new sub-frame: the whole frame is measured again.
    focus_.GrabStarted(0);
    deliver();
    EXPECT_EQ(focus_.Shown().StarCount, 16);
    EXPECT_EQ(focus_.FigureTexts()[0], "image.fit");
}

struct ClippingCase {
    const char* name;
    uint16_t clipLevel;  // the camera's, carried by the frame; 0: not known
    std::function<std::unique_ptr<CImagePlane>()> frame;
    const char* peak;  // the brightest peak line, %1 the pixels at the clip level; "": no clip
};

void PrintTo(const ClippingCase& c, std::ostream* os) {
    *os << c.name;
}

class FocusWindowClipping : public FocusWindowTest,
                            public testing::WithParamInterface<ClippingCase> {};

// Clipping shows whether or not a star is found, at the camera's own level.
TEST_P(FocusWindowClipping, ThePeakLineShowsTheClipping) {
    window_.plane = GetParam().frame();
    window_.plane->SaturationLevel = GetParam().clipLevel;
    focus_.SetImage(window_.Image());
    focus_.Create(nullptr);
    Settle();
    const uint16_t clip = GetParam().clipLevel ? GetParam().clipLevel : 65535;
    const auto clipped = std::count_if(window_.plane->Pixels.get(),
                                       window_.plane->Pixels.get() + window_.plane->PixelCount(),
                                       [clip](uint16_t v) { return v >= clip; });
    if (*GetParam().peak)
        EXPECT_EQ(focus_.FigureTexts()[4], QString::fromUtf8(GetParam().peak).arg(clipped));
    else
        EXPECT_EQ(focus_.FigureTexts()[4], QString::number(focus_.Shown().BrightestPeak));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FocusWindowClipping,
    testing::Values(ClippingCase{"WhollyClipped", 0,
                                 [] {
                                     auto plane = std::make_unique<CImagePlane>();
                                     plane->Width = plane->Height = 64;
                                     plane->AllocatePixels();
                                     std::fill_n(plane->Pixels.get(), plane->PixelCount(),
                                                 uint16_t{65535});
                                     return plane;
                                 },
                                 "65535 (%1 px clipped)"},
                    ClippingCase{"StarClippedByTheCamera", 4095,
                                 [] {
                                     Frame frame(120, 120);
                                     const Profile star = Profile::MakeGaussian(2.0);
                                     frame.AddStar(star, 60.2, 60.7,
                                                   8000 / star.PixelFlux(0, 0, 0, 0));
                                     Sky sky;
                                     sky.clip = 4095;
                                     return frame.Read(sky, 4);
                                 },
                                 "4095 (1 saturated, %1 px clipped)"},
                    ClippingCase{"NoClipping", 0, [] { return StarField(2.0); }, ""}),
    [](const testing::TestParamInfo<ClippingCase>& info) { return info.param.name; });

TEST_F(FocusWindowTest, AFocusRunGraphsEveryFrameAndMarksTheSharpest) {
    focus_.SetImage(window_.Image());
    focus_.Create(nullptr);
    Settle();
    focus_.GrabStarted(CFocusWindow::kFocusFrameType);
    const double sigmas[] = {3.2, 2.4, 1.6, 2.4, 3.2};
    for (double sigma : sigmas) Deliver(sigma);

    const auto& points = focus_.History().Points();
    ASSERT_EQ(points.size(), 5u);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].Frame, static_cast<int>(i) + 1);
        EXPECT_EQ(points[i].Stars, 16);
    }
    EXPECT_EQ(focus_.History().BestIndex(), 2);
    EXPECT_LT(points[2].Hfr, points[1].Hfr);
    EXPECT_LT(points[1].Hfr, points[0].Hfr);

    // A single frame is no run: the last run's graph stays.
    focus_.GrabStarted(0);
    Deliver(2.0);
    EXPECT_EQ(focus_.History().Points().size(), 5u);
    // A video run starts a new graph.
    focus_.GrabStarted(CFocusWindow::kVideoFrameType);
    EXPECT_TRUE(focus_.History().Points().empty());
    Deliver(2.0);
    EXPECT_EQ(focus_.History().Points().size(), 1u);
}

TEST_F(FocusWindowTest, FramesDeliveredFasterThanMeasuredLeaveGapsInTheRun) {
    focus_.SetImage(window_.Image());
    focus_.Create(nullptr);
    Settle();
    focus_.GrabStarted(CFocusWindow::kVideoFrameType);
    // Three frames in one go, as a fast camera delivers them: the newest is measured.
    for (double sigma : {3.0, 2.5, 1.8}) {
        window_.plane = StarField(sigma);
        focus_.SetImage(window_.Image());
        focus_.FrameDelivered(&window_);
    }
    Settle();
    Deliver(2.2);
    const auto& points = focus_.History().Points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].Frame, 3);
    EXPECT_EQ(points[1].Frame, 4);
    EXPECT_EQ(focus_.History().BestIndex(), 0);
}

TEST_F(FocusWindowTest, FramesOfAnotherImageAreNotGraphed) {
    FakeImageWindow other;
    other.plane = StarField(2.0);
    focus_.SetImage(other.Image());
    focus_.Create(nullptr);
    focus_.GrabStarted(CFocusWindow::kFocusFrameType);
    focus_.FrameDelivered(&window_);  // the grab window is not the one shown
    Settle();
    EXPECT_TRUE(focus_.History().Points().empty());
}

TEST_F(FocusWindowTest, KeepsItsPlaceInTheSettings) {
    focus_.Create(nullptr);
    const QRect place(120, 90, 420, 380);
    focus_.setGeometry(place);
    focus_.Destroy();
    EXPECT_FALSE(focus_.IsOpen());
    EXPECT_EQ(ReadSettingInt("Focus", "Pos_X", -1), focus_.geometry().x());
    EXPECT_EQ(ReadSettingInt("Focus", "Pos_XW", -1), focus_.geometry().width());

    CFocusWindow again;
    again.Create(nullptr);
    EXPECT_EQ(again.geometry(), focus_.geometry());
}

}  // namespace
