#include "base/WindowPosition.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/SettingsStore.h"
#include "common/ScopedSettings.h"

namespace {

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

TEST_F(WindowPositionTest, RestoresOnlyWhatEndsWithinTheDesktop) {
    struct Case {
        WindowRect stored;
        bool restored;
    };
    const Case cases[] = {
        {{100, 50, 800, 600}, true},
        {{1120, 0, 800, 600}, true},   // ends exactly at the right edge
        {{1121, 0, 800, 600}, false},  // one pixel further
        {{0, 480, 800, 600}, true},    // ends exactly at the bottom edge
        {{0, 481, 800, 600}, false},
        {{-200, -100, 400, 300}, true},  // only the right and bottom edges are checked
    };
    for (const Case& c : cases) {
        SaveWindowPosition("Statistics", c.stored);
        WindowRect window = platformPlace_;
        EXPECT_EQ(RestoreWindowPosition("Statistics", desktop_, window), c.restored)
            << c.stored.x << "," << c.stored.y;
        EXPECT_EQ(window, c.restored ? c.stored : platformPlace_);
    }
}

TEST_F(WindowPositionTest, AnyMissingOrMinusOneKeyLeavesTheWindow) {
    const char* keys[] = {"Pos_X", "Pos_Y", "Pos_XW", "Pos_YW"};
    for (const char* missing : keys) {
        InstallSettingsBackend(std::make_unique<MemorySettingsBackend>());
        for (const char* key : keys)
            if (key != missing) WriteSettingInt("Main", key, 10);
        WindowRect window = platformPlace_;
        EXPECT_FALSE(RestoreWindowPosition("Main", desktop_, window)) << missing;
        EXPECT_EQ(window, platformPlace_);

        WriteSettingInt("Main", missing, -1);
        EXPECT_FALSE(RestoreWindowPosition("Main", desktop_, window)) << missing;
        EXPECT_EQ(window, platformPlace_);
    }
}

TEST_F(WindowPositionTest, DesktopOffsetMovesTheEdges) {
    const WindowRect secondScreen{1920, 100, 1280, 1024};
    SaveWindowPosition("Main", {2000, 200, 1200, 924});
    WindowRect window = platformPlace_;
    EXPECT_TRUE(RestoreWindowPosition("Main", secondScreen, window));
    SaveWindowPosition("Main", {2000, 201, 1200, 924});
    window = platformPlace_;
    EXPECT_FALSE(RestoreWindowPosition("Main", secondScreen, window));
}

TEST_F(WindowPositionTest, HugeStoredValuesDoNotWrapIntoTheDesktop) {
    SaveWindowPosition("Main", {2147483000, 0, 2147483000, 100});
    WindowRect window = platformPlace_;
    EXPECT_FALSE(RestoreWindowPosition("Main", desktop_, window));
    EXPECT_EQ(window, platformPlace_);
}

}  // namespace
