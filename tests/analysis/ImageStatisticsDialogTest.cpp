// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics window: the stored list of lines, their texts, toggling through the context
// menu and the window's size and place.
#include "analysis/ImageStatisticsDialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetrics>
#include <QMenu>

#include "analysis/AnalysisTestSupport.h"
#include "common/ScopedSettings.h"

namespace {

// Toggle commands are numbered upward from this base, one per line item: item i is toggled by
// kToggle + i.
constexpr int kToggle = CImageStatisticsDialog::kCommandToggleFirst;

class ImageStatisticsDialogTest : public ::testing::Test {
  protected:
    // Fixed statistics give the lines known texts; nothing else in the plane is set here.
    void SetUp() override {
        CImagePlane& p = *window.plane;
        p.Brightest = 812;
        p.BrightestX = 10;
        p.BrightestY = 20;
        p.Dimmest = 3;
        p.DimmestX = 0;
        p.DimmestY = 7;
        p.StdDev = 12.34;
        p.Mean = 100.25;
        p.Mode = 99;
        p.Median = 101.5;
        p.ExposureTime = 2.5;
    }
    void StoreList(const char* text) {
        WriteSettingString("Statistics", "DisplayedItemsList", text);
    }
    // The "?" default tells a missing setting apart from an empty one.
    std::string StoredList() { return ReadSettingString("Statistics", "DisplayedItemsList", "?"); }

    ScopedSettings settings;
    FakeImageWindow window;
    CImageStatisticsDialog dialog;
};

// One case: the stored text, the items it should open with, the first line's text, and the list
// written back on closing.
struct StoredListCase {
    const char* name;
    const char* stored;  // nullptr: nothing stored
    std::vector<int> items;
    const char* firstLine;
    const char* writtenBack;
};

class StoredListTest : public ImageStatisticsDialogTest,
                       public ::testing::WithParamInterface<StoredListCase> {};

TEST_P(StoredListTest, OpensWithTheStoredItemsAndWritesThemBack) {
    const StoredListCase& c = GetParam();
    // A null stored text leaves the setting unwritten, so the window falls back to its default
    // list of 0 and 1.
    if (c.stored) StoreList(c.stored);
    dialog.SetImage(window.Image());
    dialog.Create(nullptr);
    EXPECT_EQ(dialog.DisplayedItems(), c.items);
    EXPECT_EQ(dialog.LineTexts().front(), c.firstLine);
    // Closing through the Close command writes the current list back to the settings.
    dialog.OnCommand(CImageStatisticsDialog::kCommandClose);
    EXPECT_FALSE(dialog.IsOpen());
    EXPECT_EQ(StoredList(), c.writtenBack);
}

// The cases show how the stored list is read: an empty list gives the filename alone, a repeated
// item is kept once, an unknown item 12 is kept and shows "Empty.", and in " 7x,-3,abc" the first
// piece reads as 7 while "-3" and "abc" both come out as 0, kept once.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredListTest,
    ::testing::Values(
        StoredListCase{"Default", nullptr, {0, 1}, "Filename: image.fit", "0,1"},
        StoredListCase{"Ordered", "5,2", {5, 2}, "Mean: 100.2", "5,2"},
        StoredListCase{"EmptyShowsFilename", "", {0}, "Filename: image.fit", "0"},
        StoredListCase{"RepeatsShownOnce", "3,3,3", {3}, "Dimmest:      3 at (0,7)", "3"},
        StoredListCase{"UnknownNumberStaysEmpty", "12", {12}, "Empty.", "12"},
        StoredListCase{"PiecesReadLikeDecimals", " 7x,-3,abc", {7, 0}, "Median: 101.5", "7,0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Mean 100.25 and deviation 12.34 show with one decimal, mode 99 as 99.0, exposure 2.5 with three
// decimals; numbers are padded so Brightest and Dimmest line up.
TEST_F(ImageStatisticsDialogTest, LinesOfAnImage) {
    StoreList("2,3,4,5,6,7,8,0,1");
    dialog.SetImage(window.Image());
    dialog.Create(nullptr);
    EXPECT_EQ(dialog.DisplayedItems(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 0, 1}));
    EXPECT_EQ(
        dialog.LineTexts(),
        (std::vector<QString>{"Brightest:    812 at (10,20)", "Dimmest:      3 at (0,7)",
                              "Std. Deviation: 12.3", "Mean: 100.2", "Mode: 99.0", "Median: 101.5",
                              "Exposure Time: 2.500", "Filename: image.fit", "Date: N/A"}));
}

// Without an image every statistic reads Unknown, except exposure time, which shows 0.000.
TEST_F(ImageStatisticsDialogTest, LinesWithoutAnImageShowUnknown) {
    StoreList("0,1,2,3,4,5,6,7,8");
    dialog.Create(nullptr);
    EXPECT_EQ(dialog.LineTexts(),
              (std::vector<QString>{"Filename: Unknown", "Date: Unknown", "Brightest: Unknown",
                                    "Dimmest: Unknown", "Std Dev: Unknown", "Mean: Unknown",
                                    "Mode: Unknown", "Median: Unknown", "Exposure Time: 0.000"}));
}

// Setting an image on an open window redraws its lines at once.
TEST_F(ImageStatisticsDialogTest, FollowsTheActiveImageAndKeepsItWhileClosed) {
    StoreList("0,2,12");
    dialog.Create(nullptr);
    dialog.SetImage(window.Image());
    EXPECT_EQ(dialog.LineTexts(), (std::vector<QString>{"Filename: image.fit",
                                                        "Brightest:    812 at (10,20)", "Empty."}));
    // The image set while the window is closed is what the next Create shows.
    dialog.Destroy();

    FakeImageWindow other;
    other.title = "Grab Window";
    other.plane->Brightest = 65535;
    other.plane->BrightestX = 4096;
    other.plane->BrightestY = 4096;
    dialog.SetImage(other.Image());
    dialog.Create(nullptr);
    EXPECT_EQ(dialog.LineTexts(),
              (std::vector<QString>{"Filename: Grab Window", "Brightest:  65535 at (4096,4096)",
                                    "Empty."}));

    // An image window whose document holds no image yet.
    other.plane.reset();
    dialog.SetImage(other.Image());
    EXPECT_EQ(dialog.LineTexts().at(1), "Brightest: Unknown");
}

TEST_F(ImageStatisticsDialogTest, TogglingRemovesOrAppendsALineAndResizes) {
    dialog.Create(nullptr);
    const std::vector<QRect> lines = dialog.LineRects();
    ASSERT_EQ(lines.size(), 2u);
    // Lines are spaced by their height plus 4 pixels.
    const int pitch = lines[1].top() - lines[0].top();
    EXPECT_EQ(pitch, lines[0].height() + 4);
    const QPoint corner = dialog.pos();
    const int height = dialog.height();

    // Item 0 is displayed, so its toggle removes it; the remaining line moves up, the window loses
    // one pitch of height and its top-left corner stays put.
    dialog.OnCommand(kToggle + 0);  // checked: removed
    EXPECT_EQ(dialog.DisplayedItems(), std::vector<int>{1});
    EXPECT_EQ(dialog.LineRects().front().top(), lines[0].top());
    EXPECT_EQ(dialog.height(), height - pitch);
    EXPECT_EQ(dialog.pos(), corner);

    // Item 6 is not displayed, so its toggle appends it after the last line and the height grows
    // by one pitch.
    dialog.OnCommand(kToggle + 6);  // unchecked: appended at the bottom
    EXPECT_EQ(dialog.DisplayedItems(), (std::vector<int>{1, 6}));
    EXPECT_EQ(dialog.LineRects().back().top(), lines[1].top());
    EXPECT_EQ(dialog.height(), height);
    // The window is as wide as a line plus its left margin on each side.
    EXPECT_EQ(dialog.width(), lines[0].width() + 2 * lines[0].left());
}

TEST_F(ImageStatisticsDialogTest, ContextMenuListsCloseAndCheckedItems) {
    StoreList("5,2");
    dialog.Create(nullptr);
    const std::unique_ptr<QMenu> menu = dialog.BuildContextMenu();
    const QList<QAction*> actions = menu->actions();
    // There are 11 actions: Close, a separator, then one checkable action for each of the nine
    // items in item order.
    ASSERT_EQ(actions.size(), 11);
    EXPECT_EQ(actions[0]->text(), "Close Window");
    EXPECT_EQ(actions[0]->data().toInt(), CImageStatisticsDialog::kCommandClose);
    EXPECT_TRUE(actions[1]->isSeparator());
    const char* names[] = {"Filename",           "Image Date", "Brightest", "Dimmest",
                           "Standard Deviation", "Mean",       "Mode",      "Median",
                           "Exposure Time"};
    for (int item = 0; item < 9; ++item) {
        const QAction* action = actions[item + 2];
        EXPECT_EQ(action->text(), names[item]);
        EXPECT_EQ(action->data().toInt(), kToggle + item);
        // An action is checked only for items in the displayed list, here 5 and 2.
        EXPECT_EQ(action->isChecked(), item == 5 || item == 2) << item;
    }
}

// Toggling off both default items leaves no lines, and closing writes an empty list; reopening
// then falls back to the filename line alone.
TEST_F(ImageStatisticsDialogTest, EmptyListIsWrittenEmptyAndReopensWithFilename) {
    dialog.Create(nullptr);
    dialog.OnCommand(kToggle + 0);
    dialog.OnCommand(kToggle + 1);
    EXPECT_TRUE(dialog.LineTexts().empty());
    dialog.close();
    EXPECT_EQ(StoredList(), "");
    dialog.Create(nullptr);
    EXPECT_EQ(dialog.DisplayedItems(), std::vector<int>{0});
}

TEST_F(ImageStatisticsDialogTest, PlaceIsSavedOnCloseAndRestoredOnOpening) {
    dialog.Create(nullptr);
    // Create returns true again while the window is already open and leaves the displayed items as
    // they were.
    EXPECT_TRUE(dialog.Create(nullptr));  // a second call while open changes nothing
    EXPECT_EQ(dialog.DisplayedItems(), (std::vector<int>{0, 1}));
    dialog.setGeometry(60, 70, 10, 10);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_FALSE(dialog.IsOpen());
    // Escape closes the window and saves its top-left corner, which the next Create restores.
    EXPECT_EQ(ReadSettingInt("Statistics", "Pos_X", -1), 60);
    EXPECT_EQ(ReadSettingInt("Statistics", "Pos_Y", -1), 70);

    dialog.setGeometry(0, 0, 10, 10);
    dialog.Create(nullptr);
    EXPECT_EQ(dialog.geometry().topLeft(), QPoint(60, 70));
}

// Every line fits whole, whatever the numbers; the width changes only for a long file name.
TEST_F(ImageStatisticsDialogTest, NoLineIsEverCut) {
    // All nine items are shown, so every kind of line is checked against each case.
    StoreList("0,1,2,3,4,5,6,7,8");
    dialog.SetImage(window.Image());
    dialog.Create(nullptr);
    const int usualWidth = dialog.width();

    struct Case {
        const char* name;
        std::string title;
        void (*set)(CImagePlane&);
    };
    // Each case sets a title and a change to the plane's values; the changes only overwrite
    // fields, so each case starts from the fixture's values.
    const Case cases[] = {
        {"large coordinates", "image.fit",
         [](CImagePlane& p) {
             p.Brightest = 1803;
             p.BrightestX = 3166;
             p.BrightestY = 3708;
         }},
        {"the largest values", "image.fit",
         [](CImagePlane& p) {
             p.Brightest = 65535;
             p.BrightestX = p.BrightestY = 99999;
             p.Dimmest = 65536;
             p.DimmestX = p.DimmestY = 99999;
             p.StdDev = p.Mean = p.Mode = p.Median = 65535;
             p.ExposureTime = 2147483.647;
         }},
        {"a long file name", std::string(120, 'W') + ".fit", [](CImagePlane&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeImageWindow image;
        image.title = c.title;
        c.set(*image.plane);
        // Setting the image on the open window refits the lines, so the rectangles are read after
        // it.
        dialog.SetImage(image.Image());
        const QFontMetrics metrics(dialog.font());
        const std::vector<QString> texts = dialog.LineTexts();
        const std::vector<QRect> rects = dialog.LineRects();
        for (size_t i = 0; i < texts.size(); ++i) {
            // Each line's rectangle must hold its whole text and end inside the window, keeping
            // the same margin on the right as on the left.
            EXPECT_GE(rects[i].width(), metrics.horizontalAdvance(texts[i]))
                << texts[i].toStdString();
            EXPECT_LE(rects[i].right(), dialog.width() - rects[i].left());
        }
        // Only the long-title case may widen the window; numeric extremes must fit the usual
        // width.
        if (c.title == "image.fit") {
            EXPECT_EQ(dialog.width(), usualWidth);
        }
    }
}

}  // namespace
