#include "base/WindowPosition.h"

#include "base/SettingsStore.h"

void SaveWindowPosition(const std::string& section, const WindowRect& window) {
    WriteSettingInt(section, "Pos_X", window.x);
    WriteSettingInt(section, "Pos_Y", window.y);
    WriteSettingInt(section, "Pos_XW", window.width);
    WriteSettingInt(section, "Pos_YW", window.height);
}

bool RestoreWindowPosition(const std::string& section, const WindowRect& desktop,
                           WindowRect& window) {
    WindowRect stored{ReadSettingInt(section, "Pos_X", -1), ReadSettingInt(section, "Pos_Y", -1),
                      ReadSettingInt(section, "Pos_XW", -1), ReadSettingInt(section, "Pos_YW", -1)};
    if (stored.x == -1 || stored.y == -1 || stored.width == -1 || stored.height == -1) return false;
    // Compared in 64 bits: hand-edited values near the int limits must not wrap into range.
    if (static_cast<long long>(stored.x) + stored.width > desktop.Right()) return false;
    if (static_cast<long long>(stored.y) + stored.height > desktop.Bottom()) return false;
    window = stored;
    return true;
}
