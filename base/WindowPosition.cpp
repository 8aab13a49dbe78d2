// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/WindowPosition.h"

#include <algorithm>

#include "base/SettingsStore.h"

namespace {

// Intersection area in 64 bits; rectangles that only touch or lie apart give 0.
long long Overlap(const WindowRect& a, const WindowRect& b) {
    const long long w = std::min<long long>(a.Right(), b.Right()) - std::max(a.x, b.x);
    const long long h = std::min<long long>(a.Bottom(), b.Bottom()) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Edges count as inside, so a title bar flush with a screen's top edge is on it.
bool Contains(const WindowRect& screen, const WindowRect& r) {
    return r.x >= screen.x && r.y >= screen.y &&
           static_cast<long long>(r.x) + r.width <= screen.Right() &&
           static_cast<long long>(r.y) + r.height <= screen.Bottom();
}

// value kept within low .. high - size; low when size does not fit.
int Clamp(long long value, int low, int high, int size) {
    // min comes before max, so low wins when size exceeds high - low: low 0, high 1920, size 2000
    // gives 0.
    return static_cast<int>(
        std::max<long long>(low, std::min<long long>(value, static_cast<long long>(high) - size)));
}

}  // namespace

WindowRect KeepTitleBarOnScreen(const WindowRect& stored, const std::vector<WindowRect>& screens) {
    if (screens.empty()) return stored;
    // Hand-edited places near the int limits are pulled in first (still far off every screen),
    // so the arithmetic below cannot wrap.
    constexpr int kFar = 1 << 24;
    const WindowRect window{std::clamp(stored.x, -kFar, kFar), std::clamp(stored.y, -kFar, kFar),
                            std::clamp(stored.width, 0, kFar), std::clamp(stored.height, 0, kFar)};
    const WindowRect titleBar{window.x, window.y - kTitleBarRoom, window.width, kTitleBarRoom};
    const WindowRect whole{window.x, window.y - kTitleBarRoom, window.width,
                           window.height + kTitleBarRoom};
    // Only a strictly larger overlap replaces best, so ties keep the earlier screen.
    const WindowRect* best = &screens.front();
    long long bestOverlap = 0;
    for (const WindowRect& screen : screens) {
        // Returns the stored rectangle itself, not the clamped copy, once any screen holds the
        // whole title bar.
        if (Contains(screen, titleBar)) return stored;
        const long long overlap = Overlap(screen, whole);
        if (overlap > bestOverlap) {
            best = &screen;
            bestOverlap = overlap;
        }
    }
    WindowRect moved = window;
    moved.x = Clamp(window.x, best->x, best->Right(), window.width);
    // The title bar's top is kept within best->y .. Bottom - kTitleBarRoom: on a screen 0..1080 a
    // window at y 2000 gets its title bar at 1048 and y 1080.
    moved.y = Clamp(static_cast<long long>(window.y) - kTitleBarRoom, best->y, best->Bottom(),
                    kTitleBarRoom) +
              kTitleBarRoom;
    return moved;
}

WindowRect CascadePlace(const WindowRect& area, int width, int height, int index, int step) {
    const int w = std::clamp(width, 1, std::max(1, area.width));
    const int h = std::clamp(height, 1, std::max(1, area.height));
    const int s = std::max(1, step);
    // How many corners fit: area 1000 x 800, window 600 x 500, step 30 gives 1 + min(13, 10) = 11,
    // so index 11 is back at the corner.
    const int places = 1 + std::min((area.width - w) / s, (area.height - h) / s);
    // A negative index places like index 0.
    const int k = std::max(0, index) % places;
    return {area.x + k * s, area.y + k * s, w, h};
}

void SaveWindowPosition(const std::string& section, const WindowRect& window) {
    WriteSettingInt(section, "Pos_X", window.x);
    WriteSettingInt(section, "Pos_Y", window.y);
    WriteSettingInt(section, "Pos_XW", window.width);
    WriteSettingInt(section, "Pos_YW", window.height);
}

bool RestoreWindowPosition(const std::string& section, const WindowRect& desktop,
                           WindowRect& window, const std::vector<WindowRect>& screens) {
    WindowRect stored{ReadSettingInt(section, "Pos_X", -1), ReadSettingInt(section, "Pos_Y", -1),
                      ReadSettingInt(section, "Pos_XW", -1), ReadSettingInt(section, "Pos_YW", -1)};
    // -1 is the default meaning missing, so a stored -1 in any key also counts as missing.
    if (stored.x == -1 || stored.y == -1 || stored.width == -1 || stored.height == -1) return false;
    // Compared in 64 bits: hand-edited values near the int limits must not wrap into range.
    if (static_cast<long long>(stored.x) + stored.width > desktop.Right()) return false;
    if (static_cast<long long>(stored.y) + stored.height > desktop.Bottom()) return false;
    window =
        KeepTitleBarOnScreen(stored, screens.empty() ? std::vector<WindowRect>{desktop} : screens);
    return true;
}
