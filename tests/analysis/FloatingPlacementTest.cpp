// SPDX-License-Identifier: GPL-3.0-or-later
// The floating analysis windows come back where they were stored, but never with their title
// bar off the screen, however far off the stored place lies.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <functional>
#include <memory>

#include "analysis/FocusWindow.h"
#include "analysis/HistogramDialog.h"
#include "analysis/ImageStatisticsDialog.h"
#include "base/SettingsStore.h"
#include "base/WindowPosition.h"
#include "common/ScopedSettings.h"

namespace {

// A settings section paired with a factory that creates and opens that window.
struct Window {
    const char* section;
    std::function<std::unique_ptr<QWidget>()> open;
};

// Creates the window with no parent and calls Create, which places it from its stored position.
template <typename T>
std::unique_ptr<QWidget> Opened() {
    auto window = std::make_unique<T>();
    window->Create(nullptr);
    return window;
}

TEST(FloatingPlacementTest, EveryRestoredWindowKeepsItsTitleBarOnTheScreen) {
    const Window windows[] = {
        {"Histogram", Opened<CHistogramDialog>},
        {"Statistics", Opened<CImageStatisticsDialog>},
        {"Focus", Opened<CFocusWindow>},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Stored places far to the left, above, or both; each is saved with a 200 x 100 size.
    const QPoint stored[] = {{-100000, -100000}, {-32767, 40}, {40, -500}};
    for (const Window& w : windows) {
        for (const QPoint& at : stored) {
            SCOPED_TRACE(testing::Message()
                         << w.section << " stored at " << at.x() << "," << at.y());
            // Fresh settings for each case, so one window's saved place cannot reach the next.
            ScopedSettings settings;
            SaveWindowPosition(w.section, {at.x(), at.y(), 200, 100});
            const std::unique_ptr<QWidget> window = w.open();
            const QRect g = window->geometry();
            EXPECT_GE(g.left(), screen.left());
            // The window's visible width, at most the screen's, must end inside the screen, and
            // kTitleBarRoom above its top must stay on it too.
            EXPECT_LE(g.left() + std::min(g.width(), screen.width()), screen.right() + 1);
            EXPECT_GE(g.top() - kTitleBarRoom, screen.top());
            EXPECT_LE(g.top(), screen.bottom() + 1);
        }
    }
}

// A stored place already on the screen is used exactly as saved.
TEST(FloatingPlacementTest, APlaceOnTheScreenIsKept) {
    ScopedSettings settings;
    SaveWindowPosition("Histogram", {60, 70, 300, 200});
    const std::unique_ptr<QWidget> window = Opened<CHistogramDialog>();
    EXPECT_EQ(window->geometry(), QRect(60, 70, 300, 200));
}

}  // namespace
