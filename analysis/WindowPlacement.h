// SPDX-License-Identifier: GPL-3.0-or-later
// The stored place of the floating analysis windows, read back over the whole desktop with the
// title bar kept on a screen.
#pragma once

#include <vector>

#include "base/WindowPosition.h"

class QWidget;

// The available area of every screen, the primary one first.
std::vector<WindowRect> ScreenAreas();

void RestoreFloatingWindow(QWidget& window, const char* section);
void SaveFloatingWindow(const QWidget& window, const char* section);
