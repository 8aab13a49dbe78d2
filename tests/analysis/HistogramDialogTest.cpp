// SPDX-License-Identifier: GPL-3.0-or-later
// The histogram window: displayed range, columns, labels, markers and the two ways of setting
// the levels.
#include "analysis/HistogramDialog.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <initializer_list>

#include "analysis/AnalysisTestSupport.h"
#include "common/ScopedSettings.h"

namespace {

// An inclusive run of histogram values, first through last, each given the same count.
struct Counts {
    int first, last;
    uint32_t count;
};

// A plane with just an analysis result: the given counts and their mode.
void SetHistogram(CImagePlane& plane, std::initializer_list<Counts> counts, int mode = -1) {
    // The histogram gets HistogramSize entries, all zeroed, so values outside every run count
    // nothing.
    plane.Histogram = std::make_unique<uint32_t[]>(CImagePlane::HistogramSize);
    std::fill_n(plane.Histogram.get(), CImagePlane::HistogramSize, 0u);
    // Runs are written in order, so a later run overwrites an earlier one where they overlap; the
    // base-line test uses this to raise one value's count.
    for (const Counts& c : counts)
        for (int v = c.first; v <= c.last; ++v) plane.Histogram[v] = c.count;
    // With no mode given, the mode becomes the value with the largest count; std::max_element
    // picks the first such value on a tie. A mode can also be given on purpose, even at a value
    // whose count is zero.
    if (mode < 0)
        mode =
            static_cast<int>(std::max_element(plane.Histogram.get(),
                                              plane.Histogram.get() + CImagePlane::HistogramSize) -
                             plane.Histogram.get());
    plane.Mode = mode;
}

// Every test starts from one plane whose values 1000 to 1999 each occur 50 times, with black and
// white levels at 1200 and 1800.
class HistogramDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetHistogram(*window.plane, {{1000, 1999, 50}});
        window.plane->DisplayBlack = 1200;
        window.plane->DisplayWhite = 1800;
    }
    // The image is set before Create, so the window computes its range, columns, labels and edits
    // as it opens.
    void Open() {
        dialog.SetImage(window.Image());
        dialog.Create(nullptr);
    }
    // Painting is where the markers follow the levels.
    void Paint() { dialog.grab(); }
    // The window shows five value labels under the plot; an empty text counts as a label too.
    std::vector<QString> Labels() const {
        std::vector<QString> texts;
        for (int i = 0; i < 5; ++i) texts.push_back(dialog.LabelText(i));
        return texts;
    }
    // Markers are 8 by 8 pixel wedges, so adding 4 in each direction presses inside one.
    QPoint MarkerCentre(QPoint topLeft) const { return topLeft + QPoint(4, 4); }
    // The button is pressed and the pointer moved but not released, so tests can check the window
    // while the drag is still going on.
    void DragTo(QPoint from, int x) {
        SendMouse(dialog, QEvent::MouseButtonPress, from);
        SendMouse(dialog, QEvent::MouseMove, QPoint(x, from.y()));
    }
    // Only the x of the release is varied by these tests; no button is held once it is let go.
    void Release(int x) {
        SendMouse(dialog, QEvent::MouseButtonRelease, QPoint(x, 0), Qt::NoButton);
    }

    // Members are built in the order declared, so the settings exist before the window and dialog
    // and outlive them.
    ScopedSettings settings;
    FakeImageWindow window;
    CHistogramDialog dialog;
};

// A flat histogram over 1000 to 1999 makes the displayed range exactly the values that occur.
TEST_F(HistogramDialogTest, EvenHistogramFillsThePlotWithEqualColumns) {
    Open();
    EXPECT_EQ(dialog.RangeLow(), 1000);
    EXPECT_EQ(dialog.RangeHigh(), 1999);
    // The middle labels match low plus the span times 2/5, 3/5 and 4/5, cut to whole numbers: 999
    // * 2 / 5 = 399.6 gives 1399, and 999 * 3 / 5 = 599.4 gives 1599.
    EXPECT_EQ(Labels(), (std::vector<QString>{"1000", "1399", "1599", "1799", "1999"}));

    const QRect plot = dialog.PlotRect();
    const std::vector<int>& columns = dialog.Columns();
    // There is one column per pixel of the plot's width, less one.
    ASSERT_EQ(static_cast<int>(columns.size()), plot.width() - 1);
    EXPECT_TRUE(
        std::all_of(columns.begin(), columns.end(), [&](int h) { return h == columns.front(); }));
    // The floating-point product may fall just short of the full height.
    EXPECT_GE(columns.front(), plot.height() - 3);
    EXPECT_LE(columns.front(), plot.height() - 2);
    // The edits start from the plane's display levels, not from the range.
    EXPECT_EQ(dialog.MinEdit()->text(), "1200");
    EXPECT_EQ(dialog.MaxEdit()->text(), "1800");
}

// A range of only five values is taken as the new range, but the columns, labels and level edits
// stay as they were for the previous image.
TEST_F(HistogramDialogTest, TooNarrowRangeKeepsThePreviousPlot) {
    Open();
    const std::vector<int> columns = dialog.Columns();
    FakeImageWindow narrow;
    SetHistogram(*narrow.plane, {{100, 104, 20}});
    narrow.plane->DisplayBlack = 100;
    dialog.SetImage(narrow.Image());

    EXPECT_EQ(dialog.RangeLow(), 100);
    EXPECT_EQ(dialog.RangeHigh(), 104);
    EXPECT_EQ(dialog.Columns(), columns);
    EXPECT_EQ(dialog.LabelText(0), "1000");
    EXPECT_EQ(dialog.MinEdit()->text(), "1200");
}

// For 0 to 500 the middle labels come out as 2/5, 3/5 and 4/5 of 500, and values counting 7 stand
// taller than values counting 3.
TEST_F(HistogramDialogTest, NewActiveImageRecomputesEverything) {
    Open();
    FakeImageWindow other;
    SetHistogram(*other.plane, {{0, 9, 3}, {10, 500, 7}});
    other.plane->DisplayBlack = 20;
    other.plane->DisplayWhite = 400;
    dialog.SetImage(other.Image());

    EXPECT_EQ(dialog.RangeLow(), 0);
    EXPECT_EQ(dialog.RangeHigh(), 500);
    EXPECT_EQ(Labels(), (std::vector<QString>{"0", "200", "300", "400", "500"}));
    EXPECT_LT(dialog.Columns().front(), dialog.Columns().back());
    EXPECT_EQ(dialog.MinEdit()->text(), "20");
    EXPECT_EQ(dialog.MaxEdit()->text(), "400");
}

// One base-line case: the multiplier text stored in the settings and the range low it should give.
struct BaseLineCase {
    const char* name;
    const char* multiplier;  // nullptr: not stored
    int low;
};

class BaseLineTest : public HistogramDialogTest,
                     public ::testing::WithParamInterface<BaseLineCase> {};

// Mode count 100: values 100-199 occur 40 times, 200-800 41 times.
TEST_P(BaseLineTest, ThresholdIsAFractionOfTheModeCountAtMostFourTenths) {
    // The last run sets value 500 to 100, making it the mode. The threshold is the multiplier
    // times that count: 0.39 gives 39, below 40, so the range keeps 100; 0.4 gives 40, which no
    // longer exceeds 40, so the range starts at 200, where the count is 41; 0.5 is held to 0.4 and
    // also gives 200.
    SetHistogram(*window.plane, {{100, 199, 40}, {200, 800, 41}, {500, 500, 100}});
    if (GetParam().multiplier)
        WriteSettingString("Histogram", "BaseLineMultiplier", GetParam().multiplier);
    Open();
    EXPECT_EQ(dialog.RangeLow(), GetParam().low);
    EXPECT_EQ(dialog.RangeHigh(), 800);
}

INSTANTIATE_TEST_SUITE_P(Cases, BaseLineTest,
                         ::testing::Values(BaseLineCase{"Default", nullptr, 100},
                                           BaseLineCase{"JustBelowTheCount", "0.39", 100},
                                           BaseLineCase{"AtTheCount", "0.4", 200},
                                           BaseLineCase{"AboveTheCapCountsAsCap", "0.5", 200}),
                         [](const auto& info) { return std::string(info.param.name); });

// With nothing stored, the expected half height is the logarithmic result: log 10 / log 100 = 1/2
// of the full height.
TEST_F(HistogramDialogTest, LinearAndLogarithmicScales) {
    // Lower half 10 counts, upper half 100: half height on the linear scale, on the log scale
    // half the decades.
    SetHistogram(*window.plane, {{1000, 1499, 10}, {1500, 1999, 100}});
    Open();
    // The full column height is the plot height less 2, as in the flat-histogram test.
    const int full = dialog.PlotRect().height() - 2;
    EXPECT_NEAR(dialog.Columns().front(), full / 2, 1);
    EXPECT_NEAR(dialog.Columns().back(), full, 1);

    // LogDisplay 0 selects the linear scale, so 10 / 100 gives a tenth of the full height.
    // SetImage is called again so the columns are recomputed under the new setting.
    WriteSettingInt("Histogram", "LogDisplay", 0);
    dialog.SetImage(window.Image());
    EXPECT_NEAR(dialog.Columns().front(), full / 10, 1);
    EXPECT_NEAR(dialog.Columns().back(), full, 1);
}

// One degenerate case: the scale setting, the value whose count serves as the mode, and whether
// non-empty columns should reach the full height.
struct DegenerateCase {
    const char* name;
    int logDisplay;
    int mode;  // value whose count is the mode's count
    bool nonEmptyFull;
};

class DegenerateScaleTest : public HistogramDialogTest,
                            public ::testing::WithParamInterface<DegenerateCase> {};

// No decade or count to scale by: heights stay finite and inside the plot.
TEST_P(DegenerateScaleTest, HeightsStayInsideThePlot) {
    const DegenerateCase& c = GetParam();
    // Only 1000 to 1099 and 1900 to 1999 count anything, one each. Mode 1000 makes the mode count
    // 1, which is zero decades on a log scale; mode 1500 makes it 0.
    SetHistogram(*window.plane, {{1000, 1099, 1}, {1900, 1999, 1}}, c.mode);
    WriteSettingInt("Histogram", "LogDisplay", c.logDisplay);
    Open();
    const int full = dialog.PlotRect().height() - 2;
    const std::vector<int>& columns = dialog.Columns();
    ASSERT_FALSE(columns.empty());
    // On the log scale both degenerate modes still draw every non-empty column at full height; on
    // the linear scale a zero mode count gives every column a height of zero.
    EXPECT_EQ(columns.front(), c.nonEmptyFull ? full : 0);
    EXPECT_EQ(columns.back(), c.nonEmptyFull ? full : 0);
    EXPECT_EQ(columns[columns.size() / 2], 0);  // values 1100-1899 are empty
    // Painting must also cope with these heights.
    Paint();
}

INSTANTIATE_TEST_SUITE_P(Cases, DegenerateScaleTest,
                         ::testing::Values(DegenerateCase{"LogModeCountOne", 1, 1000, true},
                                           DegenerateCase{"LogModeCountZero", 1, 1500, true},
                                           DegenerateCase{"LinearModeCountZero", 0, 1500, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The marker positions are top-left corners of the wedges, set only while painting.
TEST_F(HistogramDialogTest, MarkersAreRedWedgesAtTheLevels) {
    Open();
    EXPECT_EQ(dialog.BlackMarkerPos(), QPoint(0, 0));  // until the first painting
    const QImage picture = dialog.grab().toImage();
    // The markers sit one pixel below the plot's bottom edge.
    const int bottom = dialog.PlotRect().top() + dialog.PlotRect().height();
    const QPoint black = dialog.BlackMarkerPos();
    const QPoint white = dialog.WhiteMarkerPos();
    // The black wedge ends at its level, 8 pixels to the left of the level's x, and the white
    // wedge starts at its level's x.
    EXPECT_EQ(black, QPoint(dialog.ValueToX(1200) - 8, bottom + 1));
    EXPECT_EQ(white, QPoint(dialog.ValueToX(1800), bottom + 1));
    // Top row: only the pixel on the vertical side is set; the bottom row is full.
    EXPECT_EQ(picture.pixelColor(black + QPoint(7, 0)), QColor(255, 0, 0));
    EXPECT_NE(picture.pixelColor(black + QPoint(6, 0)), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(black + QPoint(0, 7)), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(white + QPoint(0, 0)), QColor(255, 0, 0));
    EXPECT_NE(picture.pixelColor(white + QPoint(1, 0)), QColor(255, 0, 0));
}

// Dragging the black marker far to the right stops its right edge 2 pixels short of the white
// level's x.
TEST_F(HistogramDialogTest, BlackMarkerStopsShortOfTheWhiteLevel) {
    Open();
    Paint();
    DragTo(MarkerCentre(dialog.BlackMarkerPos()), 10000);
    EXPECT_EQ(dialog.BlackMarkerPos().x() + 8, dialog.ValueToX(1800) - 2);
    // While the drag lasts the markers count as not placed, so painting leaves them where the drag
    // put them.
    EXPECT_FALSE(dialog.MarkersPlaced());
    Paint();  // painting during the drag leaves the marker where the drag put it
    EXPECT_EQ(dialog.BlackMarkerPos().x() + 8, dialog.ValueToX(1800) - 2);

    Release(10000);
    // On release both levels are read back from marker positions through XToValue, so the white
    // level is whatever value its x maps to, not necessarily 1800. The window receives one update
    // hint, 0, and the edits show the new levels.
    EXPECT_EQ(window.plane->DisplayBlack, dialog.XToValue(dialog.ValueToX(1800) - 2));
    EXPECT_EQ(window.plane->DisplayWhite, dialog.XToValue(dialog.ValueToX(1800)));
    EXPECT_EQ(window.updateHints, std::vector<int>{0});
    EXPECT_EQ(dialog.MinEdit()->text(), QString::number(window.plane->DisplayBlack));
    EXPECT_EQ(dialog.MaxEdit()->text(), QString::number(window.plane->DisplayWhite));
}

TEST_F(HistogramDialogTest, WhiteMarkerStopsRightOfTheBlackLevel) {
    Open();
    Paint();
    // Dragging the white marker left stops it 2 pixels right of the black level's x; dragging it
    // right stops it at the plot's last pixel column, which maps to the range high of 1999.
    DragTo(MarkerCentre(dialog.WhiteMarkerPos()), -500);
    EXPECT_EQ(dialog.WhiteMarkerPos().x(), dialog.ValueToX(1200) + 2);
    DragTo(MarkerCentre(dialog.WhiteMarkerPos()), 10000);
    const QRect plot = dialog.PlotRect();
    EXPECT_EQ(dialog.WhiteMarkerPos().x(), plot.left() + plot.width() - 1);
    Release(10000);
    EXPECT_EQ(window.plane->DisplayWhite, 1999);
}

TEST_F(HistogramDialogTest, ReleaseAtTheFarLeftSetsTheRangeLow) {
    Open();
    Paint();
    // Dragged far left, the black marker stops with its corner 7 pixels left of the plot, and
    // releasing there sets the black level to the range low.
    DragTo(MarkerCentre(dialog.BlackMarkerPos()), -300);
    EXPECT_EQ(dialog.BlackMarkerPos().x(), dialog.PlotRect().left() - 7);
    Release(-300);
    EXPECT_EQ(window.plane->DisplayBlack, 1000);
    Paint();
    // After the next painting the marker is placed from the stored level again, ending at the
    // range low's x.
    EXPECT_EQ(dialog.BlackMarkerPos().x() + 8, dialog.ValueToX(1000));
}

TEST_F(HistogramDialogTest, PressesOffTheMarkersOrWithoutAPlotDoNothing) {
    Open();
    Paint();
    const QPoint black = dialog.BlackMarkerPos();
    // A press 30 pixels to the left of the black wedge hits neither marker, so the drag and
    // release move nothing.
    DragTo(black + QPoint(-30, 4), 10);
    Release(10);
    EXPECT_EQ(dialog.BlackMarkerPos(), black);

    // Without a histogram the reopened window has no columns, and its markers stay at the origin
    // because nothing places them.
    window.plane->Histogram.reset();
    dialog.Destroy();
    dialog.Create(nullptr);  // no columns without a histogram
    // Pressing on the marker's origin spot then changes no level and sends no update hint.
    DragTo(MarkerCentre(dialog.BlackMarkerPos()), 100);
    Release(100);
    EXPECT_EQ(dialog.BlackMarkerPos(), QPoint(0, 0));
    EXPECT_EQ(window.plane->DisplayBlack, 1200);
    EXPECT_TRUE(window.updateHints.empty());
}

// One typed white level and the 16-bit value it should be stored as.
struct UpdateCase {
    const char* name;
    const char* typed;
    uint16_t level;
};

class UpdateButtonTest : public HistogramDialogTest,
                         public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateButtonTest, TypedLevelIsKeptInSixteenBits) {
    Open();
    // Only the max edit changes, so the black level must stay 1200, and one update hint of 0 is
    // sent.
    dialog.MaxEdit()->setText(GetParam().typed);
    dialog.UpdateButton()->click();
    EXPECT_EQ(window.plane->DisplayWhite, GetParam().level);
    EXPECT_EQ(window.plane->DisplayBlack, 1200);
    EXPECT_EQ(window.updateHints, std::vector<int>{0});
}

// The expected values wrap to 16 bits: 70000 - 65536 = 4464 and -1 becomes 65535, while text that
// does not read wholly as a number stores 0.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateButtonTest,
                         ::testing::Values(UpdateCase{"Plain", "1500", 1500},
                                           UpdateCase{"AboveSixteenBits", "70000", 4464},
                                           UpdateCase{"MinusOne", "-1", 65535},
                                           UpdateCase{"NotANumber", "12abc", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Clicking Update changes the plane's levels but not the marker positions; only the next painting
// moves the black wedge to 1500.
TEST_F(HistogramDialogTest, UpdateMovesTheMarkersOnlyAtTheNextPainting) {
    Open();
    Paint();
    const QPoint before = dialog.BlackMarkerPos();
    dialog.MinEdit()->setText("1500");
    dialog.UpdateButton()->click();
    EXPECT_EQ(dialog.BlackMarkerPos(), before);
    Paint();
    EXPECT_EQ(dialog.BlackMarkerPos().x() + 8, dialog.ValueToX(1500));
}

// With no image, Update has nothing to write to, and both coordinate conversions return -1.
TEST_F(HistogramDialogTest, UpdateWithoutAnImageDoesNothing) {
    dialog.Create(nullptr);
    dialog.MinEdit()->setText("5");
    dialog.UpdateButton()->click();
    EXPECT_TRUE(dialog.Columns().empty());
    EXPECT_EQ(dialog.ValueToX(5), -1);
    EXPECT_EQ(dialog.XToValue(5), -1);
}

// Return does not close the window; Escape closes it, drops its columns and saves its place in the
// settings.
TEST_F(HistogramDialogTest, EnterKeepsTheWindowEscapeClosesItAndSavesItsPlace) {
    Open();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    EXPECT_TRUE(dialog.IsOpen());

    dialog.setGeometry(40, 50, 300, 200);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_FALSE(dialog.IsOpen());
    EXPECT_TRUE(dialog.Columns().empty());
    // Pos_X receives the left edge, 40, and Pos_YW receives 200, the height set here.
    EXPECT_EQ(ReadSettingInt("Histogram", "Pos_X", -1), 40);
    EXPECT_EQ(ReadSettingInt("Histogram", "Pos_YW", -1), 200);

    // The image survives closing; reopening restores the place and recomputes.
    dialog.setGeometry(0, 0, 100, 100);
    dialog.Create(nullptr);
    EXPECT_EQ(dialog.geometry(), QRect(40, 50, 300, 200));
    // The image kept while the window was closed gives the same range and fresh columns on
    // reopening.
    EXPECT_EQ(dialog.RangeLow(), 1000);
    EXPECT_FALSE(dialog.Columns().empty());
}

TEST_F(HistogramDialogTest, AReopenedWindowShowsTheCurrentImageOnly) {
    Open();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    ASSERT_FALSE(dialog.IsOpen());
    // An image window without a histogram replaces the earlier image while the window is closed.
    FakeImageWindow unanalysed;  // no histogram yet
    dialog.SetImage(unanalysed.Image());
    dialog.Create(nullptr);

    // Nothing from the earlier image is left: all five labels and both edits are empty and there
    // are no columns.
    EXPECT_EQ(Labels(), std::vector<QString>(5));
    EXPECT_EQ(dialog.MinEdit()->text(), "");
    EXPECT_EQ(dialog.MaxEdit()->text(), "");
    EXPECT_TRUE(dialog.Columns().empty());
}

// The last column (the highest values) is short, so the frame line beside it shows apart.
TEST_F(HistogramDialogTest, TheFrameLiesOutsideTheColumns) {
    // With the mode forced to 1000, values counting 50 fill the height and the last ten, counting
    // 2, make a short column.
    SetHistogram(*window.plane, {{1000, 1989, 50}, {1990, 1999, 2}}, 1000);
    Open();
    const QImage image = dialog.grab().toImage();
    const QRect plot = dialog.PlotRect();
    const int bottom = plot.top() + plot.height();
    const int x = dialog.ValueToX(1999);
    const int height = dialog.Columns().back();
    ASSERT_GT(height, 0);
    ASSERT_LT(height, plot.height() - 3);
    // A pixel counts as black when its grey level is under 64.
    auto black = [&](int px, int py) { return qGray(image.pixel(px, py)) < 64; };
    // The last column fills from its height up to just above the bottom frame line.
    for (int y = bottom - height; y < bottom; ++y) EXPECT_TRUE(black(x, y)) << "column at " << y;
    // The pixel just above the column stays unpainted, and the frame line lies at x + 1 to its
    // right and at the bottom row below it.
    EXPECT_FALSE(black(x, bottom - height - 1)) << "the column is painted on the frame line";
    EXPECT_TRUE(black(x + 1, bottom - height - 1)) << "right frame line";
    EXPECT_TRUE(black(x, bottom)) << "bottom frame line";
}

// One range of values to test label placement on, up to five digits wide.
struct LabelCase {
    const char* name;
    int low;
    int high;
};

class LabelPlacementTest : public HistogramDialogTest,
                           public ::testing::WithParamInterface<LabelCase> {};

// Each label names a value and stands under that value's x: the first starts there, the last
// ends there, the others are centred on it; none is cut or leaves the window.
TEST_P(LabelPlacementTest, EachLabelStandsWholeUnderTheXOfItsValue) {
    SetHistogram(*window.plane, {{GetParam().low, GetParam().high, 50}});
    Open();
    ASSERT_EQ(dialog.RangeLow(), GetParam().low);
    const QFontMetrics metrics(dialog.font());
    QRect previous;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(testing::Message()
                     << "label " << i << " " << dialog.LabelText(i).toStdString());
        bool number = false;
        const int value = dialog.LabelText(i).toInt(&number);
        ASSERT_TRUE(number);
        const int x = dialog.ValueToX(value);
        const QRect r = dialog.LabelRect(i);
        // The first label is anchored by its left edge, the last by its right edge, and the middle
        // three by their centres; each anchor must be within a pixel of its value's x.
        const int anchor = i == 0 ? r.left() : i == 4 ? r.right() : r.center().x();
        EXPECT_NEAR(anchor, x, 1);
        // A label's rectangle must be at least as wide as its text, lie inside the window and
        // start to the right of the previous label.
        EXPECT_GE(r.width(), metrics.horizontalAdvance(dialog.LabelText(i)));
        EXPECT_GE(r.left(), 0);
        EXPECT_LT(r.right(), dialog.width());
        if (i > 0) {
            EXPECT_GT(r.left(), previous.right());
        }
        previous = r;
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, LabelPlacementTest,
                         ::testing::Values(LabelCase{"FourDigits", 1000, 1999},
                                           LabelCase{"FiveDigits", 1016, 24180},
                                           LabelCase{"FullScale", 0, 65535},
                                           LabelCase{"Small", 10, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
