// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/WindowPosition.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "base/SettingsStore.h"
#include "common/ScopedSettings.h"

namespace {

// Tests the functions that keep window placement in settings and bring windows back on screen.
// SaveWindowPosition writes Pos_X, Pos_Y, Pos_XW and Pos_YW under a section. RestoreWindowPosition
// changes the window only when all four keys are set and the stored rectangle ends within the
// desktop. KeepTitleBarOnScreen moves a window onto the screen it overlaps most, and CascadePlace
// steps new windows down and right inside an area. platformPlace_ is a window's place before a
// restore, and a refused restore must leave it unchanged.
class WindowPositionTest : public ::testing::Test {
  protected:
    const WindowRect desktop_{0, 0, 1920, 1080};
    const WindowRect platformPlace_{30, 40, 300, 200};
    ScopedSettings settings_;
};

TEST_F(WindowPositionTest, SavesTheFourKeys) {
    SaveWindowPosition("Histogram", {10, 20, 640, 480});
    EXPECT_EQ(ReadSettingInt("Histogram", "Pos_X", 0), 10);
    EXPECT_EQ(ReadSettingInt("Histogram", "Pos_Y", 0), 20);
    EXPECT_EQ(ReadSettingInt("Histogram", "Pos_XW", 0), 640);
    EXPECT_EQ(ReadSettingInt("Histogram", "Pos_YW", 0), 480);
}

TEST_F(WindowPositionTest, RestoresOnlyWhatEndsWithinTheDesktopWithItsTitleBarOnIt) {
    const int t = kTitleBarRoom;
    struct Case {
        WindowRect stored;
        bool restored;
        WindowRect window;  // after the call
    };
    // The rectangle must end within 1920 × 1080. An x of 1120 + 800 ends at 1920 and is kept,
    // while 1121 is refused; the same holds for y with 480 + 600 = 1080.
    const Case cases[] = {
        {{100, 50, 800, 600}, true, {100, 50, 800, 600}},
        {{1120, 50, 800, 600}, true, {1120, 50, 800, 600}},  // ends exactly at the right edge
        {{1121, 50, 800, 600}, false, platformPlace_},       // one pixel further
        {{0, 480, 800, 600}, true, {0, 480, 800, 600}},      // ends exactly at the bottom edge
        {{0, 481, 800, 600}, false, platformPlace_},
        // Left and top are not refused, but the window comes back with its title bar on screen.
        {{-200, -100, 400, 300}, true, {0, t, 400, 300}},
        {{-100000, -100000, 400, 300}, true, {0, t, 400, 300}},
        {{100, 10, 400, 300}, true, {100, t, 400, 300}},
        {{100, t, 400, 300}, true, {100, t, 400, 300}},
    };
    for (const Case& c : cases) {
        SaveWindowPosition("Statistics", c.stored);
        // Starts from platformPlace_, so a refused restore shows up as the window left as it was.
        WindowRect window = platformPlace_;
        EXPECT_EQ(RestoreWindowPosition("Statistics", desktop_, window), c.restored)
            << c.stored.x << "," << c.stored.y;
        EXPECT_EQ(window, c.window) << c.stored.x << "," << c.stored.y;
    }
}

TEST_F(WindowPositionTest, TitleBarIsBroughtOntoTheScreenItOverlapsMost) {
    const int t = kTitleBarRoom;
    // The screens sit side by side, and the second starts lower, at y 200.
    const std::vector<WindowRect> screens = {{0, 0, 1920, 1080}, {1920, 200, 1280, 1024}};
    struct Case {
        const char* name;
        WindowRect window;
        WindowRect placed;
    };
    // A window from x 1800 to 2100 has 120 pixels on the first screen and 180 on the second, so it
    // moves to x 1920. A window far from both ends up at the first screen's corner: 1920 − 300 =
    // 1620 and 1080.
    const Case cases[] = {
        {"on the first screen", {500, 400, 300, 200}, {500, 400, 300, 200}},
        {"on the second screen", {2500, 600, 300, 200}, {2500, 600, 300, 200}},
        {"body below the bottom edge stays", {500, 1000, 300, 200}, {500, 1000, 300, 200}},
        {"above the second screen", {2500, 150, 300, 200}, {2500, 200 + t, 300, 200}},
        {"astride, more on the second", {1800, 600, 300, 200}, {1920, 600, 300, 200}},
        {"nowhere near: onto the first screen", {31072, 31072, 300, 200}, {1620, 1080, 300, 200}},
        {"far off up and left", {-100000, -100000, 300, 200}, {0, t, 300, 200}},
        {"at the int limits", {INT_MIN + 5, INT_MIN + 5, 300, 200}, {0, t, 300, 200}},
        {"wider than its screen: left edge on it", {-50, 300, 2500, 200}, {0, 300, 2500, 200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepTitleBarOnScreen(c.window, screens), c.placed) << c.name;
}

TEST_F(WindowPositionTest, NewWindowsCascadeInsideTheArea) {
    const WindowRect area{0, 0, 1000, 700};
    struct Case {
        int width, height, index;
        WindowRect placed;
    };
    // Each index moves the window 25 down and right. Index 8 would put the bottom at 200 + 525 =
    // 725, past 700, so placement starts over at the corner.
    const Case cases[] = {
        {750, 525, 0, {0, 0, 750, 525}},     {750, 525, 1, {25, 25, 750, 525}},
        {750, 525, 7, {175, 175, 750, 525}},  // the last step that fits (175 + 525 = 700)
        {750, 525, 8, {0, 0, 750, 525}},      // back at the corner
        {1200, 300, 3, {0, 0, 1000, 300}},    // too wide: cut to the area, no room to step
    };
    for (const Case& c : cases)
        EXPECT_EQ(CascadePlace(area, c.width, c.height, c.index, 25), c.placed)
            << c.width << "x" << c.height << " #" << c.index;
    // The steps are added to the area's own origin: (10, 20) plus 25 gives (35, 45).
    EXPECT_EQ(CascadePlace({10, 20, 1000, 700}, 750, 525, 1, 25), (WindowRect{35, 45, 750, 525}));
}

TEST_F(WindowPositionTest, AnyMissingOrMinusOneKeyLeavesTheWindow) {
    const char* keys[] = {"Pos_X", "Pos_Y", "Pos_XW", "Pos_YW"};
    for (const char* missing : keys) {
        // A new memory store each round, so only the keys written below exist.
        InstallSettingsBackend(std::make_unique<MemorySettingsBackend>());
        for (const char* key : keys)
            if (key != missing) WriteSettingInt("Main", key, 10);
        WindowRect window = platformPlace_;
        EXPECT_FALSE(RestoreWindowPosition("Main", desktop_, window)) << missing;
        EXPECT_EQ(window, platformPlace_);

        // A value of -1 counts as not set, just like a missing key.
        WriteSettingInt("Main", missing, -1);
        EXPECT_FALSE(RestoreWindowPosition("Main", desktop_, window)) << missing;
        EXPECT_EQ(window, platformPlace_);
    }
}

TEST_F(WindowPositionTest, DesktopOffsetMovesTheEdges) {
    // This desktop runs from (1920, 100) to (3200, 1124). A stored y of 201 ends at 1125, one
    // pixel past the bottom.
    const WindowRect secondScreen{1920, 100, 1280, 1024};
    SaveWindowPosition("Main", {2000, 200, 1200, 924});
    WindowRect window = platformPlace_;
    EXPECT_TRUE(RestoreWindowPosition("Main", secondScreen, window));
    SaveWindowPosition("Main", {2000, 201, 1200, 924});
    window = platformPlace_;
    EXPECT_FALSE(RestoreWindowPosition("Main", secondScreen, window));
}

TEST_F(WindowPositionTest, HugeStoredValuesDoNotWrapIntoTheDesktop) {
    // x + width is 4294966000, which is beyond int. The test checks that such a sum does not come
    // out as a small number inside the desktop.
    SaveWindowPosition("Main", {2147483000, 0, 2147483000, 100});
    WindowRect window = platformPlace_;
    EXPECT_FALSE(RestoreWindowPosition("Main", desktop_, window));
    EXPECT_EQ(window, platformPlace_);
}

}  // namespace
