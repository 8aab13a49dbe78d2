/*
 * Saves a window's geometry under a settings section and moves the window back to it, checked
 * against the primary screen's virtual desktop. Without a primary screen, restoring does nothing.
 */
#include "analysis/WindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "base/WindowPosition.h"

namespace {

WindowRect ToWindowRect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

void RestoreWindowPlace(QWidget& window, const char* section) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The current geometry is the starting value, and it is replaced only when a stored place is
    // reported.
    WindowRect rect = ToWindowRect(window.geometry());
    if (RestoreWindowPosition(section, ToWindowRect(screen->virtualGeometry()), rect))
        window.setGeometry(rect.x, rect.y, rect.width, rect.height);
}

void SaveWindowPlace(const QWidget& window, const char* section) {
    SaveWindowPosition(section, ToWindowRect(window.geometry()));
}
