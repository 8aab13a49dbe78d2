// A floating window's place kept in its settings section, for the analysis windows.
#pragma once

class QWidget;

// Moves the window to the place stored in section, when one is stored and still on the desktop.
void RestoreWindowPlace(QWidget& window, const char* section);
void SaveWindowPlace(const QWidget& window, const char* section);
