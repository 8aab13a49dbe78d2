// A window's screen rectangle kept in a settings section as "Pos_X", "Pos_Y", "Pos_XW" and
// "Pos_YW". Plain rectangles, so the main window adapts its widgets' geometry to them.
#pragma once

#include <string>

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    bool operator==(const WindowRect&) const = default;
};

void SaveWindowPosition(const std::string& section, const WindowRect& window);

// Replaces window with the stored rectangle and returns true when all four keys are present
// and the rectangle ends within the desktop's right and bottom edges; otherwise leaves window
// as it is and returns false, so a window never comes back off screen to the right or below.
bool RestoreWindowPosition(const std::string& section, const WindowRect& desktop,
                           WindowRect& window);
