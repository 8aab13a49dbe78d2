// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own icons, drawn at start so that no picture files need shipping.
#pragma once

#include <QIcon>

enum class ToolIcon { Open, Save, ZoomIn, ZoomOut, AutoStretch, About };

QIcon MakeToolIcon(ToolIcon icon);
QIcon MakeApplicationIcon();
