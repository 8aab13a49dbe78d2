// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

WindowRect ToWindowRect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

// Available geometry leaves out the areas the desktop reserves; the primary screen is listed
// first, and it is skipped in the loop by comparing pointers.
std::vector<WindowRect> ScreenAreas() {
    std::vector<WindowRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        areas.push_back(ToWindowRect(primary->availableGeometry()));
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            areas.push_back(ToWindowRect(screen->availableGeometry()));
    return areas;
}

void RestoreFloatingWindow(QWidget& window, const char* section) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    WindowRect rect = ToWindowRect(window.geometry());
    // Unlike RestoreWindowPlace, this also passes the area of every screen. The window keeps its
    // geometry unless RestoreWindowPosition returns true.
    if (RestoreWindowPosition(section, ToWindowRect(screen->virtualGeometry()), rect,
                              ScreenAreas()))
        window.setGeometry(rect.x, rect.y, rect.width, rect.height);
}

void SaveFloatingWindow(const QWidget& window, const char* section) {
    SaveWindowPosition(section, ToWindowRect(window.geometry()));
}
