// SPDX-License-Identifier: GPL-3.0-or-later
// For the screenshot script: a focus run on the simulated camera with the Focus window open.
#pragma once

#include "shell/CameraControl.h"

// When LUMENTA_SCREENSHOT_FOCUS names a PNG file: picks the first camera, opens the Focus window
// and runs a focus grab while the simulated focuser steps through focus, one step per frame,
// then saves the main window and the Focus window into the file and ends the program.
void ScheduleFocusScreenshot(CCameraControl& control, CMainFrame& frame,
                             CCameraControl::Dialogs& dialogs);
