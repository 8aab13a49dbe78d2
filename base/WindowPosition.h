// SPDX-License-Identifier: GPL-3.0-or-later
// A window's screen rectangle kept in a settings section as "Pos_X", "Pos_Y", "Pos_XW" and
// "Pos_YW". Plain rectangles, so the main window adapts its widgets' geometry to them.
#pragma once

#include <string>
#include <vector>

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    bool operator==(const WindowRect&) const = default;
};

// Room above a window's client rectangle for the title bar that the window manager adds.
inline constexpr int kTitleBarRoom = 32;

// The least move that puts a window's title bar on a screen. window is the client rectangle,
// with kTitleBarRoom above it. A title bar wholly on one of the screens stays; otherwise the
// window moves onto the screen it overlaps most (the first when it overlaps none): its top edge
// and as much of its width as fits on that screen, from the left.
WindowRect KeepTitleBarOnScreen(const WindowRect& window, const std::vector<WindowRect>& screens);

// Where the index-th (from 0) new window of a size goes in an area: steps of step pixels down
// and to the right from the area's corner, back at the corner when the next step would leave the
// area. The size is cut to the area, so the window always lies wholly inside.
WindowRect CascadePlace(const WindowRect& area, int width, int height, int index, int step);

void SaveWindowPosition(const std::string& section, const WindowRect& window);

// Replaces window with the stored rectangle and returns true when all four keys are present
// and the rectangle ends within the desktop's right and bottom edges; otherwise leaves window
// as it is and returns false, so a window never comes back off screen to the right or below.
// A restored window keeps its title bar on one of the screens (KeepTitleBarOnScreen; without a
// list, the desktop is the one screen), however far off the stored place lies.
bool RestoreWindowPosition(const std::string& section, const WindowRect& desktop,
                           WindowRect& window, const std::vector<WindowRect>& screens = {});
